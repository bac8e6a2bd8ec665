#pragma once
// Starting an installed game: its launch file, with its launch command from
// the settings, as the leader of a session of its own in its install
// folder; then the watch in memory and in running.json, and its watcher.

#include <memory>
#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

// Runs to completion on the caller's thread; the game runs on after it.
// Before anything starts: "Unknown game", "Already running.", "Already
// working on this game." while an apply is pending, "Not installed", "This
// game has no launch file", or the unclosed-quote sentence. The checks, the
// start and the watch's record happen under one hold of the engine lock. A failed start: "Couldn't find {}. Is it installed?", "{} isn't
// allowed to run (is it executable?)." or "Couldn't start {}: {}.", followed
// by " Check the game's launch command." when the game has one. A failure
// changes nothing.
Result<void, std::string> launch_game(const std::shared_ptr<LauncherState>& launcher, std::string_view slug);

}  // namespace torvane::backend
