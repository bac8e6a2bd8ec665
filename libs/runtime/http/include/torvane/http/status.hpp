#pragma once
// Status codes as they are shown: the three digits, a blank and the standard
// reason phrase, or "<unknown status code>" when the code has none.

#include <optional>
#include <string>
#include <string_view>

namespace torvane::http {

std::optional<std::string_view> reason_phrase(int status);
std::string status_text(int status);  // "404 Not Found", "599 <unknown status code>"

}  // namespace torvane::http
