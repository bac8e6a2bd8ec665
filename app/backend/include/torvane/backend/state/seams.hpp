#pragma once
// The work that the launcher state starts but other concerns carry out. The
// composition (the shell's main, the job program, test fixtures) fills them
// in, so the state never depends on the concerns that build on it.

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "torvane/backend/state/job_progress.hpp"
#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/runtime/cancel_flag.hpp"

namespace torvane::backend {

class LauncherState;

// The work of one install, update or repair job; the job task awaits it and
// records its outcome. The install engine's job is the real one.
using JobBody = std::function<asio::awaitable<Result<void, client::ClientError>>(
    std::shared_ptr<LauncherState> launcher, std::string slug, JobKind kind, runtime::CancelFlag cancel)>;

// What the game watcher starts once the last process of a game with a
// staged update has ended: the apply after exit.
using AfterExitTask = std::function<asio::awaitable<void>(std::shared_ptr<LauncherState> launcher, std::string slug)>;

}  // namespace torvane::backend
