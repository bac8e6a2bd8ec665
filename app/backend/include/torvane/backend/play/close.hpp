#pragma once
// Asking a running game to close, and ending it by force. Both answer at
// once on the caller's thread; the watcher sees whether the game ends.

#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

inline constexpr std::string_view NOT_RUNNING = "The game isn't running.";

// Stamps `closing_since` (again on a second request), then sends the close
// request to the game's windows, or SIGTERM to its processes where it shows
// none. NOT_RUNNING for an unknown game or one without a watch.
Result<void, std::string> close_game(LauncherState& launcher, std::string_view slug);

// SIGKILL to every live process of the game, and in job mode to the
// session's process group while a live member is in it. Changes no state.
// NOT_RUNNING for an unknown game or one without a watch.
Result<void, std::string> force_close_game(LauncherState& launcher, std::string_view slug);

}  // namespace torvane::backend
