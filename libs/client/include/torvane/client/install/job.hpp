#pragma once
// What every install-engine job of one game carries from its start to its
// end: the game's folders, the remote client it began with, the blocking pool,
// and the job's progress sink and cancel flag.

#include <memory>

#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/progress.hpp"
#include "torvane/client/remote/remote_client.hpp"
#include "torvane/runtime/cancel_flag.hpp"
#include "torvane/runtime/runtime.hpp"

namespace torvane::client {

struct GameJob {
  GameDirs dirs;
  // Kept to the job's end, even when the launcher moves to another server meanwhile.
  std::shared_ptr<const RemoteClient> client;
  runtime::BlockingExecutor blocking;
  ProgressSink sink;
  runtime::CancelFlag cancel;
};

}  // namespace torvane::client
