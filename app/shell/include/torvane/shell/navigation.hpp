#pragma once
// The page never leaves our origin: a link, a dropped file, a redirect or a
// scripted change of address to anywhere else is refused, and so is every
// new window.

#include <string_view>

namespace torvane::shell {

// Whether the web view may load `address` (in its main frame or a subframe).
bool may_load(std::string_view address);

}  // namespace torvane::shell
