#pragma once
// The window's focus as the refresh loop sees it: coming back to the window
// a while after the last pass asks for a new one.

#include <cstdint>
#include <optional>

#include "torvane/backend/state/launcher_state.hpp"

namespace torvane::backend {

// The window events the shell hands on; everything but a change of focus is Other.
enum class WindowEvent : std::uint8_t { FocusGained, FocusLost, Other };

// A pass ended longer ago than this, or never, when the focus comes back: refresh.
inline constexpr std::uint64_t FOCUS_REFRESH_AFTER_MS = 15'000;

// Whether regaining the focus asks for a pass. A last check in the future
// counts as just now; a clock before 1970 (now 0) asks for none.
bool focus_wants_refresh(std::optional<std::uint64_t> last_checked_ms, std::uint64_t now_ms);

// The shell's window-event hook. `launcher` is null until start-up has put
// the state in place; events then do nothing. Takes only the engine lock, briefly.
void on_window_event(LauncherState* launcher, WindowEvent event);

}  // namespace torvane::backend
