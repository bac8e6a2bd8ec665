#pragma once
// Checks a date and time in RFC 3339 form ("2024-05-01T12:00:00Z",
// "2024-05-01T12:00:00.5+02:00"), calendar included.

#include <string>
#include <string_view>

#include "torvane/base/result.hpp"

namespace torvane::backend {

// The error says which part is wrong.
Result<void, std::string> check_rfc3339(std::string_view text);

}  // namespace torvane::backend
