#pragma once
// Removing a game from its library: the files its installed manifest names
// with the folders they leave empty, optionally everything else in its
// install folder, and its downloading and state folders, so that no record
// of it is left.

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/dirs.hpp"

namespace torvane::client {

// What happens to the files in the install folder that the game's manifest
// does not name.
enum class ExtraFiles { Keep, Delete };

// The blocking-pool job. The game's lock is held while the install folder is
// changed; Busy when another holder has it, and then nothing is removed.
// A failure part-way leaves the game partly removed, and a second uninstall
// carries on from there (a missing file counts as deleted). A damaged
// manifest.json names no file: only with the extras does the folder go.
Result<void, ClientError> uninstall_task(GameDirs dirs, ExtraFiles extras);

}  // namespace torvane::client
