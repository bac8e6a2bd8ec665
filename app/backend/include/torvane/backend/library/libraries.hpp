#pragma once
// The library folders of the settings: choosing and preparing the default
// library for an install, and rereading every library from disk into the
// engine state.

#include <string>

#include "torvane/backend/state/game_entry.hpp"
#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

// The first library of the settings, given a library.json when it has none.
// "Add a library in Settings first." or "Couldn't use the library at {}: {}".
Result<Library, std::string> ensure_library(LauncherState& launcher);

// Scans every library without the engine lock, then merges under it: the
// library views, installed games not yet known, install facts for games
// known only from the catalogue. A new game whose running.json names
// processes that still live is taken over again, with a watcher of its own.
// Reports nothing; a library that cannot be read shows as unavailable or
// with no games. Signals `changed`.
void load_libraries(LauncherState& launcher);

}  // namespace torvane::backend
