#include "live_game_pids.hpp"

#include <mutex>
#include <utility>

namespace torvane::backend::detail {

sys::Membership membership_of(ProcessWatch& watch) {
  std::lock_guard hold(watch.members_lock);
  sys::Membership membership{watch.mode, std::nullopt, watch.members};
  if (watch.mode == WatchMode::Job && watch.group != 0) membership.session = watch.group;
  return membership;
}

LiveProcesses live_game_pids(const sys::ProcessTable& table, ProcessWatch& watch) {
  sys::Membership membership = membership_of(watch);
  auto pass = sys::scan_processes(table, membership);
  if (!pass) return {std::move(membership.members), std::nullopt};
  LiveProcesses live{std::move(pass->membership.members), std::nullopt};
  if (pass->group_live) live.group = pass->membership.session;
  return live;
}

}  // namespace torvane::backend::detail
