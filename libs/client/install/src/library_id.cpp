#include <fmt/format.h>

#include "torvane/client/install/library.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/sys/time.hpp"

namespace torvane::client {

std::string new_library_id(const std::filesystem::path& folder) {
  const std::string text = fmt::format("{}|{}|{}", folder.string(), sys::unix_time_nanos(), sys::process_id());
  return core::blake3_hex(text).substr(0, 16);
}

}  // namespace torvane::client
