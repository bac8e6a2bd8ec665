#pragma once
// The one launcher state of the process, built from what is on disk before
// the page can do anything: forgiving about the user's files, strict about
// the data folder. Nothing is written here but the data folder itself and
// the lock that keeps a second launcher off it. The window and the
// command-line tool both start their launcher here.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/state/shell.hpp"
#include "torvane/base/result.hpp"
#include "torvane/runtime/clock.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/sys/lock.hpp"

namespace torvane::backend {

// The lock file in the data folder; one launcher at a time holds it.
inline constexpr std::string_view INSTANCE_LOCK_NAME = "launcher.lock";
// What a launcher is told when another one holds its data folder (the
// folder in the braces).
inline constexpr std::string_view ALREADY_RUNNING_TEXT = "Torvane is already running with the data folder {}.";

// Why the launcher could not be started.
struct StartError {
  enum class Kind {
    Failed,          // the data folder cannot be found, made or locked
    AlreadyRunning,  // another launcher holds the data folder
  };
  Kind kind = Kind::Failed;
  std::string text;
};

using LauncherTask = std::function<asio::awaitable<void>(std::shared_ptr<LauncherState>)>;
// Starts one background task under its name; the task holds the launcher
// until it ends.
using TaskStarter = std::function<void(asio::awaitable<void> task, std::string name)>;

struct LauncherServices {
  std::string_view version;  // the program's, recorded once
  asio::any_io_executor io;
  runtime::BlockingExecutor blocking;
  std::shared_ptr<runtime::Clock> clock;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<Opener> opener;
  // The third background task, after the snapshot emitter and the refresh
  // loop; none for a launcher that does not update itself.
  LauncherTask launcher_update_task;
  // None: the tasks run detached on `io` for the life of the process.
  TaskStarter start_task;
};

// What a caller may put in place of the user's own: the command-line tool
// names both.
struct StartOverrides {
  // In place of the user's application data folder; made the same way.
  std::optional<std::filesystem::path> data_folder;
  // In place of the settings' server address, taken as it is; the session
  // is kept only for this address.
  std::optional<std::string> api_url;
};

struct StartedLauncher {
  std::shared_ptr<LauncherState> state;
  sys::FileLock instance_lock;  // held for the life of the launcher
};

// Records the version, makes the data folder and locks it, reads the
// settings and the session, builds the remote client and the state, scans
// the libraries and starts the snapshot emitter, the refresh loop and the
// launcher-update task, in that order. Fails only for the data folder:
// "unknown path", the system's text, or another launcher holding it.
Result<StartedLauncher, StartError> start_launcher(LauncherServices services, StartOverrides overrides = {});

}  // namespace torvane::backend
