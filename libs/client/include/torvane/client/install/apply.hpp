#pragma once
// Applying a staged update: removed paths go, rebuilt files move into the
// install folder, the staged manifest becomes manifest.json, and the
// downloading folder is deleted. Every step can be repeated, so an apply that
// was interrupted anywhere completes when it runs again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/core/manifest.hpp"

namespace torvane::client {

// Under the game's lock. The applied version, or none when nothing is
// staged (then nothing is touched) or staged.json is damaged (then it is set
// aside with the staging folder, state.hpp). An install folder that was there
// when the apply began and is gone when it moves in fails the apply with the
// error that names it, and no manifest.json is written.
Result<std::optional<std::string>, ClientError> apply_staged_update(const GameDirs& dirs, const InstallLock& held);

// The blocking-pool job: takes the game's lock, applies, releases the lock
// whatever happened, and hands the folders back.
Result<GameDirs, ClientError> apply_staged_task(GameDirs dirs);

// Gives the installed file of `entry` the mode its `executable` flag asks for
// (0755 or 0644, less the umask). Only a plain file is changed, and never one
// reached through a link in the middle of its path.
Result<void, ClientError> set_entry_mode(const std::filesystem::path& install, const core::FileEntry& entry);

// Removes the folders that `manifest_path` leaves empty, upwards, stopping
// at the first folder that stays and never touching `root` or above it.
void prune_empty_dirs(const std::filesystem::path& root, std::string_view manifest_path);

}  // namespace torvane::client
