// TEMPORARY: see stand_in_launcher_update.hpp.
#include "stand_in_launcher_update.hpp"

namespace torvane::shell {

asio::awaitable<void> stand_in_launcher_update_task(std::shared_ptr<backend::LauncherState> launcher) {
  launcher->with_engine([](backend::EngineState& engine) { engine.launcher_update.phase = "disabled"; });
  launcher->notify_changed();
  co_return;
}

}  // namespace torvane::shell
