#pragma once
// The commands around playing a game that are more than one engine call:
// opening its install folder, the launch files a build folder offers, and
// the game's launch command. (play, close_game and force_close_game are the
// engine's launch_game, close_game and force_close_game themselves.)

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

inline constexpr std::size_t MAX_LAUNCH_CANDIDATES = 50;
inline constexpr int LAUNCH_CANDIDATE_DEPTH = 3;  // root/a/b/file is seen, root/a/b/c/file is not

// "Not installed" for an unknown or not installed game; else the install
// folder goes to the opener as a file URI on a thread of its own, and a
// failure shows later as the message "Couldn't open {}: {}".
Result<void, std::string> open_install_folder(const std::shared_ptr<LauncherState>& launcher, std::string_view slug);

// Regular files down to LAUNCH_CANDIDATE_DEPTH below `dir` (links neither
// listed nor followed, unreadable entries skipped) whose extension is "sh",
// "exe", "bat", "x86_64", "command" or "appimage" in any letter case, as
// "/"-joined paths relative to `dir`: nearer the root first, then in byte
// order; the first MAX_LAUNCH_CANDIDATES.
std::vector<std::string> launch_candidates(const std::filesystem::path& dir);

// Whether a file name has one of those extensions.
bool is_launch_candidate_name(std::string_view name);

// Refused with the unclosed-quote sentence before anything changes; the
// command is stored as received and the settings' normalisation trims it,
// dropping an empty one.
Result<void, std::string> set_launch_command(LauncherState& launcher, std::string_view slug,
                                             std::string_view command);

}  // namespace torvane::backend
