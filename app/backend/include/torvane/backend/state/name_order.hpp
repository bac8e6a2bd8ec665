#pragma once
// The order of the game list: names in full Unicode lower case (which may
// lengthen them), compared byte by byte. Lower-casing never depends on the
// process's locale.

#include <string>
#include <string_view>

namespace torvane::backend {

// Invalid UTF-8 becomes U+FFFD before lower-casing.
std::string lowercase_name(std::string_view name);

// True when `a` sorts before `b`; a proper prefix sorts first.
bool compare_by_lowercase_name(std::string_view a, std::string_view b);

}  // namespace torvane::backend
