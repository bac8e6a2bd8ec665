/*
 * Turns window focus changes into refresh requests: gaining focus signals refresh_requested when
 * no check is recorded or the last one is more than FOCUS_REFRESH_AFTER_MS old.
 */
#include "torvane/backend/catalogue/window_focus.hpp"

#include "torvane/sys/time.hpp"

namespace torvane::backend {

bool focus_wants_refresh(std::optional<std::uint64_t> last_checked_ms, std::uint64_t now_ms) {
  if (!last_checked_ms) return true;
  if (now_ms == 0) return false;
  // Unsigned subtraction would wrap if the clock moved back: last 500 and now 400 count as 0
  // elapsed.
  const std::uint64_t since = now_ms > *last_checked_ms ? now_ms - *last_checked_ms : 0;
  return since > FOCUS_REFRESH_AFTER_MS;
}

void on_window_event(LauncherState* launcher, WindowEvent event) {
  if (launcher == nullptr || event == WindowEvent::Other) return;
  const bool gained = event == WindowEvent::FocusGained;
  launcher->focused.store(gained);
  if (!gained) return;
  const auto last_checked = launcher->with_engine([](EngineState& engine) { return engine.last_checked_ms; });
  if (focus_wants_refresh(last_checked, sys::unix_time_millis())) launcher->refresh_requested.signal();
}

}  // namespace torvane::backend
