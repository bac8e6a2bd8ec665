#pragma once
// The launcher's self-update as the engine runs it: one run of check and
// download, and the background task that runs it at start-up and then six
// hours after the end of each run. Every step shows only in the snapshot's
// launcher_update; this is its only writer after start-up.

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/update/updater.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

inline constexpr std::string_view UPDATES_OFF = "Updates aren't set up for this build.";

// One run. With no update address it fails with UPDATES_OFF and changes
// nothing. While a run is checking or downloading, or a release is ready, it
// succeeds at once without effect. Otherwise it checks, downloads a newer
// release into `pending_update`, and ends in "up_to_date", "ready" (with the
// message "Torvane {} is ready. Restart to update.") or "failed"; a failure
// gives the same text that the status shows as its error.
asio::awaitable<Result<void, std::string>> check_and_download_launcher_update(std::shared_ptr<LauncherState> launcher,
                                                                               UpdaterSettings settings);

// The background task: with no update address it sets the phase "disabled"
// and ends; otherwise it runs forever, sleeping `check_interval` on the
// launcher's clock after each run.
asio::awaitable<void> launcher_update_task(std::shared_ptr<LauncherState> launcher, UpdaterSettings settings);

}  // namespace torvane::backend
