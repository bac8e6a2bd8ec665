#pragma once
// The commands on one game's installation and its choice of branch and
// platform. Install, update and repair only begin a job; uninstall and join
// are tasks that answer when their work is done.

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

inline constexpr std::string_view CLOSE_AND_WAIT_FIRST = "Close the game and wait for downloads to finish first.";
inline constexpr std::string_view UNINSTALL_TO_SWITCH_PLATFORMS = "Uninstall the game first to switch platforms.";

// With no library the default one (made ready when it is not); a library
// given must be listed in the settings byte for byte and hold a usable
// library.json. The library is checked before the game. The chosen library
// becomes the install target of a game that is not installed.
Result<void, std::string> install_game(const std::shared_ptr<LauncherState>& launcher, std::string_view slug,
                                       const std::optional<std::string>& library);

// Sets the game's job's cancel flag when it has a job; signals a change in every case.
void cancel_game_job(LauncherState& launcher, std::string_view slug);

// Removes the game's files on the blocking pool, then clears its install
// facts, rereads the libraries and asks for a refresh.
asio::awaitable<Result<void, std::string>> uninstall_game(std::shared_ptr<LauncherState> launcher, std::string slug,
                                                          bool delete_extras);

// The files in the game's folder that its installed build does not name,
// as the install engine lists them.
Result<std::vector<std::string>, std::string> uninstall_extras(LauncherState& launcher, std::string_view slug);

// Refuses an unknown platform before looking at the game; the native
// platform is stored as no choice. Forgets the download estimate.
Result<void, std::string> set_platform(LauncherState& launcher, std::string_view slug, std::string_view platform);

// Asks the server to let the signed-in user into the branch, refreshes the
// catalogue with the new access, then switches the game to it.
asio::awaitable<Result<void, std::string>> join_channel(std::shared_ptr<LauncherState> launcher, std::string slug,
                                                        std::string channel);

}  // namespace torvane::backend
