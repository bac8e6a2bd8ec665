#include "torvane/json/error.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace torvane::json {

Error Error::at(std::string message, std::string_view document, std::size_t offset) {
  const std::string_view before = document.substr(0, std::min(offset, document.size()));
  const std::size_t last_break = before.rfind('\n');
  const auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t column =
      last_break == std::string_view::npos ? before.size() : before.size() - last_break - 1;
  return Error(std::move(message), line, column);
}

std::string Error::to_string() const {
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

}  // namespace torvane::json
