#pragma once
// Asking a started program to close, and ending it by force.
//
// The polite close goes to its windows where an X11 display is reachable:
// the WM_DELETE_WINDOW request (through WM_PROTOCOLS) to every top-level
// window whose _NET_WM_PID is a live member, that is no transient of another
// window and that lists WM_DELETE_WINDOW among its protocols. The windows
// are the window manager's _NET_CLIENT_LIST when it keeps one (minimised
// windows included), else the root's mapped children. Where no such window
// is found (no display, Wayland, a program without windows) the live
// members get SIGTERM instead.
//
// Both run on the caller's thread and return at once: the display is asked
// through XCB, whose errors come back per request, from a helper thread that
// the caller waits for no longer than `display_wait`. Whether the program
// really ends is for the next scan to see. Every member is checked to be
// alive (same pid and start time) right before it is signalled.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "torvane/sys/process_table.hpp"

namespace torvane::sys {

inline constexpr std::chrono::milliseconds CLOSE_DISPLAY_WAIT{500};

enum class CloseRoute {
  Windows,  // at least one window got the close request
  Signal,   // no window did; the live members got SIGTERM
};

struct CloseOptions {
  // The X11 display to ask; none takes DISPLAY from the environment, and an
  // empty name (or no DISPLAY) asks no display.
  std::optional<std::string> display;
  std::chrono::milliseconds display_wait = CLOSE_DISPLAY_WAIT;
};

CloseRoute request_close(std::span<const ProcessIdentity> members, const CloseOptions& options = {},
                         const ProcessTable& table = ProcessTable::system());

// SIGKILL to the process group `group` when one is given (the session's
// group, when the last scan saw a live member in it: ScanPass::group_live),
// then to each live member. Failures are ignored.
void force_end(std::span<const ProcessIdentity> members, std::optional<std::uint32_t> group,
               const ProcessTable& table = ProcessTable::system());

}  // namespace torvane::sys
