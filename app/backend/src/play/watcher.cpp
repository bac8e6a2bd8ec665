#include "torvane/backend/play/watcher.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "live_game_pids.hpp"
#include "torvane/backend/play/running_record.hpp"
#include "torvane/runtime/spawn.hpp"

namespace torvane::backend {

namespace {

void collect_child(ProcessWatch& watch) {
  std::lock_guard hold(watch.child_lock);
  watch.child.reap();
}

// Job mode: the members the pass found, and the session while it lasts.
// True when running.json no longer matches.
bool refresh_members(ProcessWatch& watch, sys::ScanPass& pass) {
  std::lock_guard hold(watch.members_lock);
  watch.group_live = pass.group_live;
  const std::uint32_t group = pass.membership.session.value_or(0);
  if (watch.members == pass.membership.members && watch.group == group) return false;
  watch.members = std::move(pass.membership.members);
  watch.group = group;
  return true;
}

void end_run(LauncherState& launcher, std::string_view slug, const ProcessWatch& watch) {
  bool staged = false;
  bool ended = launcher.with_engine([&](EngineState& engine) {
    GameEntry* game = engine.find_game(slug);
    if (!game || game->watch.get() != &watch) return false;
    game->watch.reset();
    game->closing_since.reset();
    game->notice.reset();
    staged = game->staged_version.has_value();
    return true;
  });
  launcher.notify_changed();
  if (!ended) return;
  save_running_record(launcher, slug);
  if (staged) {
    runtime::spawn_detached(launcher.io_executor(), launcher.after_exit_task()(launcher.shared_from_this(), std::string(slug)),
                            "apply after exit");
  }
}

void expire_close_request(LauncherState& launcher, std::string_view slug) {
  const std::uint64_t now = launcher.watch_services().unix_millis();
  if (now == 0) return;  // a clock before 1970 tells nothing
  launcher.with_engine([&](EngineState& engine) {
    GameEntry* game = engine.find_game(slug);
    if (!game || !game->closing_since) return;
    if (now - std::min(now, *game->closing_since) > CLOSING_TIMEOUT_MS) game->closing_since.reset();
  });
}

}  // namespace

WatchPass watch_pass(LauncherState& launcher, std::string_view slug, ProcessWatch& watch) {
  collect_child(watch);
  auto pass = sys::scan_processes(*launcher.watch_services().processes, detail::membership_of(watch));
  if (pass && pass->membership.members.empty()) {
    end_run(launcher, slug, watch);
    return WatchPass::Ended;
  }
  if (pass && watch.mode == WatchMode::Job && refresh_members(watch, *pass)) save_running_record_soon(launcher, slug);
  expire_close_request(launcher, slug);
  launcher.notify_changed();
  return pass ? WatchPass::Running : WatchPass::Unknown;
}

void watch_game_processes(std::shared_ptr<LauncherState> launcher, std::string slug,
                          std::shared_ptr<ProcessWatch> watch, std::stop_token stop) {
  const auto interval = launcher->watch_services().interval;
  std::mutex mutex;
  std::condition_variable_any stopped;
  while (!stop.stop_requested()) {
    if (watch_pass(*launcher, slug, *watch) == WatchPass::Ended) return;
    std::unique_lock hold(mutex);
    stopped.wait_for(hold, stop, interval, [] { return false; });
  }
}

bool start_watcher(const std::shared_ptr<LauncherState>& launcher, std::string slug,
                   std::shared_ptr<ProcessWatch> watch) {
  return launcher->watchers.start(
      [launcher, slug = std::move(slug), watch = std::move(watch)](std::stop_token stop) {
        watch_game_processes(launcher, slug, watch, std::move(stop));
      });
}

}  // namespace torvane::backend
