#pragma once
// The launcher's per-user data folder and the small state files in it. The
// folder may hold a sign-in token in the clear (where no Secret Service
// answers), so it and the files are the user's alone.

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

#include "torvane/sys/error.hpp"

namespace torvane::sys {

inline constexpr std::string_view APP_ID = "app.torvane.launcher";
inline constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
inline constexpr mode_t PRIVATE_FILE_MODE = 0600;

// $XDG_DATA_HOME/app.torvane.launcher, or ~/.local/share/app.torvane.launcher
// when XDG_DATA_HOME is unset, empty or relative (the XDG rule). The home
// folder is $HOME when absolute, else the user's entry in the password
// database. None when no home folder can be found.
std::optional<std::filesystem::path> app_data_folder();

// Creates the folder and its missing parents, then sets the folder itself to
// 0700, also when it was already there (a link to a folder counts as one).
SysResult<void> create_private_folder(const std::filesystem::path& folder);

// The durable replacement of a small state file ("settings.json") through its
// sibling with the extension "tmp" ("settings.tmp"): the sibling is made 0600
// (less the umask) before any byte is written, even when it already exists,
// then flushed, renamed over `target`, and the folder flushed. On failure the
// target keeps its old content and the error is the failing operation's.
SysResult<void> write_private_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace torvane::sys
