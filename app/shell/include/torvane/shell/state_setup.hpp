#pragma once
// The one launcher state of the process, built from what is on disk before
// the page can do anything: forgiving about the user's files, strict about
// the data folder. Nothing is written here but the data folder itself and
// the lock that keeps a second launcher off it.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"
#include "torvane/runtime/clock.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/shell/setup_error.hpp"
#include "torvane/sys/lock.hpp"

namespace torvane::shell {

// The lock file in the data folder; one launcher at a time holds it.
inline constexpr std::string_view INSTANCE_LOCK_NAME = "launcher.lock";

using LauncherTask = std::function<asio::awaitable<void>(std::shared_ptr<backend::LauncherState>)>;

struct LauncherServices {
  std::string_view version;  // the program's, recorded once
  asio::any_io_executor io;
  runtime::BlockingExecutor blocking;
  std::shared_ptr<runtime::Clock> clock;
  std::shared_ptr<backend::EventSink> events;
  std::shared_ptr<backend::Opener> opener;
  // The third background task, after the snapshot emitter and the refresh loop.
  LauncherTask launcher_update_task;
};

struct StartedLauncher {
  std::shared_ptr<backend::LauncherState> state;
  sys::FileLock instance_lock;  // held for the life of the process
};

// Records the version, makes the data folder and locks it, reads the
// settings and the session, builds the remote client and the state, scans
// the libraries and starts the snapshot emitter, the refresh loop and the
// launcher-update task, in that order. Fails only for the data folder:
// "unknown path", the system's text, or another launcher holding it.
Result<StartedLauncher, SetupError> start_launcher(LauncherServices services);

}  // namespace torvane::shell
