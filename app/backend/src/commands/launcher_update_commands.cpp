/*
 * Starts a waiting launcher update only while no game has a job and no publish is short of "done"
 * or "failed". The first check that refuses returns its message, and then nothing is installed.
 */
#include "torvane/backend/commands/launcher_update_commands.hpp"

#include <algorithm>

namespace torvane::backend {

Result<void, std::string> install_launcher_update(LauncherState& launcher, const InstallOperation& install) {
  TORVANE_TRY_VOID(launcher.with_engine([](EngineState& engine) -> Result<void, std::string> {
    if (std::any_of(engine.games.begin(), engine.games.end(), [](const GameEntry& game) { return game.job; })) {
      return fail(std::string(WAIT_FOR_DOWNLOADS));
    }
    if (engine.publish && engine.publish->phase != "done" && engine.publish->phase != "failed") {
      return fail(std::string(WAIT_FOR_PUBLISH));
    }
    return {};
  }));
  return install_pending_update(launcher, install);
}

}  // namespace torvane::backend
