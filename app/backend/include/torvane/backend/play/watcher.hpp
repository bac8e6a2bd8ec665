#pragma once
// The watcher of a running game: one plain thread per game that looks at
// the game's processes every 500 ms until none is left, then clears the
// running state, deletes running.json and lets a staged update be applied.
//
// A pass that cannot tell (the process table could not be read) leaves the
// watch as it is and the next pass looks again: only a pass that saw the
// processes can end the run, since the apply after exit replaces files that
// a running game may still use.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/state/process_watch.hpp"

namespace torvane::backend {

// A close request that has not ended the game by then is taken back, so the
// page offers it again.
inline constexpr std::uint64_t CLOSING_TIMEOUT_MS = 30'000;

enum class WatchPass {
  Running,  // processes of the game live
  Unknown,  // the process table could not be read; nothing changed
  Ended,    // none is left: the run is over
};

// One pass: collects the started process's exit once it has come, scans the
// processes once, and either ends the run or (job mode) brings the members
// up to date, leaving running.json to the blocking pool; then takes back a
// close request older than CLOSING_TIMEOUT_MS and signals `changed`.
WatchPass watch_pass(LauncherState& launcher, std::string_view slug, ProcessWatch& watch);

// The watcher thread's body: a pass at once, then one each interval, until
// the game has ended or `stop` is requested (the game then goes on, and so
// does its running.json).
void watch_game_processes(std::shared_ptr<LauncherState> launcher, std::string slug,
                          std::shared_ptr<ProcessWatch> watch, std::stop_token stop);

// Starts the game's watcher thread; false when the launcher's watchers are
// shut down.
bool start_watcher(const std::shared_ptr<LauncherState>& launcher, std::string slug,
                   std::shared_ptr<ProcessWatch> watch);

}  // namespace torvane::backend
