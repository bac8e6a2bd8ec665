#pragma once
// The page's side of the bridge as the shell injects it: a user script that
// keeps the key of this page load in its closure and gives the page its
// invoke and listen calls (app/frontend/src/lib/bridge/BRIDGE.md).

#include <string>
#include <string_view>

namespace torvane::shell {

// The names the page's contract file uses.
inline constexpr std::string_view BRIDGE_GLOBAL = "__TORVANE_BRIDGE__";
inline constexpr std::string_view MESSAGE_HANDLER = "torvane";
inline constexpr std::string_view EVENT_LISTEN = "event:listen";
inline constexpr std::string_view EVENT_UNLISTEN = "event:unlisten";

// 32 random bytes in lower-case hex.
std::string new_bridge_key();

// The user script for a page load with `key`.
std::string bridge_user_script(std::string_view key);

}  // namespace torvane::shell
