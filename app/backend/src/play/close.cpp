#include "torvane/backend/play/close.hpp"

#include <memory>

#include "live_game_pids.hpp"

namespace torvane::backend {

namespace {

// A hold of its own on the watch, which the watcher may drop meanwhile.
std::shared_ptr<ProcessWatch> watch_of(LauncherState& launcher, std::string_view slug) {
  return launcher.with_engine([&](EngineState& engine) -> std::shared_ptr<ProcessWatch> {
    const GameEntry* game = engine.find_game(slug);
    return game ? game->watch : nullptr;
  });
}

}  // namespace

Result<void, std::string> close_game(LauncherState& launcher, std::string_view slug) {
  const WatchServices& services = launcher.watch_services();
  const std::uint64_t now = services.unix_millis();
  // Found and stamped in one hold of the lock: a run that ends in between
  // would keep the stamp with nothing left to clear it.
  const std::shared_ptr<ProcessWatch> watch =
      launcher.with_engine([&](EngineState& engine) -> std::shared_ptr<ProcessWatch> {
        GameEntry* game = engine.find_game(slug);
        if (!game || !game->watch) return nullptr;
        game->closing_since = now;
        return game->watch;
      });
  if (!watch) return fail(std::string(NOT_RUNNING));
  launcher.notify_changed();
  const detail::LiveProcesses live = detail::live_game_pids(*services.processes, *watch);
  sys::request_close(live.members, services.close, *services.processes);
  return {};
}

Result<void, std::string> force_close_game(LauncherState& launcher, std::string_view slug) {
  const std::shared_ptr<ProcessWatch> watch = watch_of(launcher, slug);
  if (!watch) return fail(std::string(NOT_RUNNING));
  const WatchServices& services = launcher.watch_services();
  const detail::LiveProcesses live = detail::live_game_pids(*services.processes, *watch);
  sys::force_end(live.members, live.group, *services.processes);
  return {};
}

}  // namespace torvane::backend
