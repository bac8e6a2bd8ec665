#pragma once
// Where a game is installed, as the launcher state records it.

#include <string_view>

#include "torvane/backend/state/game_entry.hpp"
#include "torvane/backend/state/launcher_state.hpp"

namespace torvane::backend {

// Under the engine lock, gives the game its library and clears its install
// target; signals `changed` in every case, also for an unknown slug.
void set_install_location(LauncherState& launcher, std::string_view slug, const Library& library);

}  // namespace torvane::backend
