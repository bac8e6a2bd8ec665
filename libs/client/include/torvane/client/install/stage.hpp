#pragma once
// Getting a new build of a game ready to apply: validated, locked, and either
// found already staged, already installed, or planned and built into the
// downloading folder.

#include <asio/awaitable.hpp>

#include <optional>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/job.hpp"
#include "torvane/client/remote/content.hpp"
#include "torvane/client/remote/records.hpp"
#include "torvane/core/manifest.hpp"

namespace torvane::client {

// The game and version whose private chunks a job asks for, or none for a
// public build.
std::optional<PrivateBuildScope> private_build_scope(const ChannelPointer& pointer);

// Install and update. Holds the game's lock from before it looks at the
// staged update until the build is staged: the lock the caller already holds
// when it passes one (a first install takes it before it claims the game's
// state folder), else one it takes itself. On success the downloading folder
// holds a staged update of `manifest`, or the installed manifest already
// equals it (then nothing is staged). A staged update of another manifest is
// discarded with the whole downloading folder, and since its apply may have
// begun, the paths it had already moved or removed are rebuilt or removed
// rather than trusted to hold the installed build; leftovers of an
// interrupted attempt at this one are reused. A damaged staged.json or
// manifest.json is set aside and counts as absent (state.hpp).
asio::awaitable<Result<void, ClientError>> stage_update(GameJob job, core::Manifest manifest,
                                                        std::optional<PrivateBuildScope> scope,
                                                        std::optional<InstallLock> held = std::nullopt);

}  // namespace torvane::client
