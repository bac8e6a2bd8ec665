#include "torvane/backend/state/game_status.hpp"

namespace torvane::backend {

std::string_view game_status(const GameEntry& entry) {
  if (entry.job) return entry.job->phase;
  if (entry.error) return "error";
  // An install record without an installed build is an install that never
  // finished (the launcher ended during it): offering Install again finishes
  // it in its folder, where "up to date" would offer nothing.
  if (!entry.location || !entry.installed_version) {
    return platform_available(entry) ? "not_installed" : "unavailable";
  }
  if (entry.staged_version) return "staged";
  if (!entry.latest) return "up_to_date";
  if (entry.latest->version == *entry.installed_version) return "up_to_date";
  return platform_available(entry) ? "update_available" : "up_to_date";
}

bool channel_locked(const GameEntry& entry) {
  if (!entry.location) return false;
  const auto found = entry.channels.find(entry.channel);
  return found == entry.channels.end() || !found->second.playable;
}

bool apply_pending(const GameEntry& entry) {
  // A staged update is finished before the game is offered again: it waits
  // while the game runs, and once the game has ended (or the launcher has
  // started, or an apply failed and left it) it is being applied or is still
  // to be, as it is in a job's last phase.
  if (entry.job && entry.job->phase == phase::APPLYING) return true;
  return entry.staged_version && !entry.watch;
}

bool can_play(const GameEntry& entry) {
  if (apply_pending(entry)) return false;
  return entry.location && entry.installed_version && entry.launch;
}

}  // namespace torvane::backend
