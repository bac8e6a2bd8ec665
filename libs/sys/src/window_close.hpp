#pragma once
// Private: the X11 side of the polite close.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace torvane::sys::detail {

// Sends WM_DELETE_WINDOW to the top-level windows of `display` that belong to
// `pids` (sorted) and asks for it; returns how many windows took the request.
// Every wait on the display ends by `deadline`; nothing is sent once
// `abandoned` is set. Any failure to reach or read the display gives 0.
std::size_t send_window_close(const std::string& display, std::span<const std::uint32_t> pids,
                              std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& abandoned);

}  // namespace torvane::sys::detail
