#pragma once
// Jobs: one install, update or repair of one game at a time, its progress
// record, its outcome, and applying a staged update during a job or after
// the game has exited. Also switching a game's channel, refused during a job.

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/backend/state/job_progress.hpp"
#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/progress.hpp"
#include "torvane/core/manifest.hpp"

namespace torvane::backend {

// Starts a job and answers at once: "Unknown game", "Already working on this
// game.", or success with the job task spawned.
Result<void, std::string> begin_job(const std::shared_ptr<LauncherState>& launcher, std::string_view slug,
                                    JobKind kind);

// The job task: awaits the launcher's job body, then removes the job and
// records a failure (other than a cancel) as the game's error.
asio::awaitable<void> run_job_task(std::shared_ptr<LauncherState> launcher, std::string slug, JobKind kind,
                                   runtime::CancelFlag cancel);

// Turns one report into the job's phase, counts and rate. Any thread.
void report_install_progress(LauncherState& launcher, std::string_view slug, const client::InstallProgress& report);

// The sink through which a job body reports on `slug`.
client::ProgressSink install_progress_sink(std::shared_ptr<LauncherState> launcher, std::string slug);

// Applies the game's staged update on the blocking pool and records the
// installed manifest (the given one, or manifest.json read again). The
// caller decided to apply under the engine lock that found the game not
// running (a job set its phase "applying" there). A failure that leaves
// staged.json keeps the update staged, so play stays refused until an apply
// completes it.
asio::awaitable<Result<void, client::ClientError>> apply_staged_job(std::shared_ptr<LauncherState> launcher,
                                                                    std::string slug, client::GameDirs dirs,
                                                                    std::optional<core::Manifest> manifest);

// Spawned by the watcher once the last process of a game with a staged
// update has ended, and by the library load for a staged update found on
// disk; a game that runs again by then is left alone. A failure becomes the
// game's error.
asio::awaitable<void> apply_after_exit_task(std::shared_ptr<LauncherState> launcher, std::string slug);

// "Unknown game", "No {} branch for this game", "Wait for the current
// download to finish.", or the sentence of a failed install.json write.
Result<void, std::string> switch_channel(LauncherState& launcher, std::string_view slug, std::string_view channel);

}  // namespace torvane::backend
