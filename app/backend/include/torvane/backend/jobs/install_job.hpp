#pragma once
// The job body of installs, updates and repairs: the only part of a job that
// reads or writes the launcher state. It takes the game's facts from its
// entry, picks the library, records what the channel now offers, and decides
// what happens to a finished download: staged with a notice while the game
// runs, applied at once otherwise. The install engine does the rest.

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

#include "torvane/backend/state/job_progress.hpp"
#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/runtime/cancel_flag.hpp"

namespace torvane::backend {

// Awaited once per job by the job task; everything the page should see is
// written to the game's entry on the way.
asio::awaitable<Result<void, client::ClientError>> run_install_job(std::shared_ptr<LauncherState> launcher,
                                                                   std::string slug, JobKind kind,
                                                                   runtime::CancelFlag cancel);

}  // namespace torvane::backend
