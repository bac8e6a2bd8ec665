#pragma once
// The page's address space, and the rule that the page never leaves it: a
// link, a dropped file, a redirect or a scripted change of address to
// anywhere else is refused, and so is every new window.

#include <string_view>

namespace torvane::shell {

// Our own scheme, one host.
inline constexpr std::string_view PAGE_SCHEME = "torvane";
inline constexpr std::string_view PAGE_HOST = "app";
inline constexpr std::string_view PAGE_ORIGIN = "torvane://app/";
inline constexpr std::string_view START_PAGE = "torvane://app/index.html";

// Where a page comes from: our own scheme, or anywhere else.
enum class PageOrigin { Local, Remote };

// The origin of a page at `address`.
PageOrigin origin_of(std::string_view address);

// Whether the web view may load `address` (in its main frame or a subframe).
bool may_load(std::string_view address);

}  // namespace torvane::shell
