#include "torvane/catalogue_server/timestamp.hpp"

#include <ctime>

namespace torvane::catalogue_server {

std::string utc_timestamp() { return utc_timestamp(std::time(nullptr)); }

std::string utc_timestamp(std::int64_t unix_seconds) {
  const auto now = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace torvane::catalogue_server
