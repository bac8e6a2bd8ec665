#pragma once
// A stand-in for a running game. A game with a watch counts as running, one
// without as not running; no process or watcher is behind it (tests that
// need a real game launch one, tests/play).

#include <memory>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/state/process_watch.hpp"

namespace torvane::backend::test {

// Gives the game `watch` (none clears it) and signals `changed`; false for an unknown slug.
bool set_game_watch(LauncherState& launcher, std::string_view slug, std::shared_ptr<ProcessWatch> watch);

}  // namespace torvane::backend::test
