#pragma once
// The commands around playing a game that are more than one engine call:
// opening its install folder and storing the game's launch command. (play,
// close_game and force_close_game are the engine's launch_game, close_game
// and force_close_game themselves; launch_candidates is the play concern's.)

#include <memory>
#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

// "Not installed" for an unknown or not installed game; else the install
// folder goes to the opener as a file URI on a thread of its own, and a
// failure shows later as the message "Couldn't open {}: {}".
Result<void, std::string> open_install_folder(const std::shared_ptr<LauncherState>& launcher, std::string_view slug);

// Refused with the unclosed-quote sentence before anything changes; the
// command is stored as received and the settings' normalisation trims it,
// dropping an empty one.
Result<void, std::string> set_launch_command(LauncherState& launcher, std::string_view slug,
                                             std::string_view command);

}  // namespace torvane::backend
