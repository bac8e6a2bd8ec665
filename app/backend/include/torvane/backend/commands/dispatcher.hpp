#pragma once
// The back end's whole surface towards the page: one entry point that takes
// a page call, picks the command by its name, reads its arguments and runs
// it, either at once on the calling thread or as a task of the runtime, and
// answers the page once. It knows nothing of windows or web views.

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/state/page_call.hpp"
#include "torvane/backend/state/shell.hpp"
#include "torvane/backend/update/install.hpp"
#include "torvane/backend/update/updater.hpp"
#include "torvane/runtime/runtime.hpp"

namespace torvane::backend {

// Starts the program again after a launcher update was installed; in the
// product it does not return.
using Restart = std::function<void()>;

// What the commands reach; main composes it once, tests with fakes.
struct CommandContext {
  // Null only while start-up has not put the state in place: every command
  // that takes it then fails with the state text.
  std::shared_ptr<LauncherState> launcher;
  asio::any_io_executor io;            // asynchronous commands run here
  runtime::BlockingExecutor blocking;  // their file work runs here
  std::shared_ptr<Dialogs> dialogs;
  InstallOperation install_update = install_release;  // the self-updater's install
  // What a check the page asks for runs with: those of the launcher's own
  // update task, so both trust the same hosts and keys.
  UpdaterSettings updater = default_updater_settings();
  Restart restart;
};

// The context of a running launcher: its own executors, no dialogs, the
// self-updater's install and no restart.
CommandContext command_context(std::shared_ptr<LauncherState> launcher);

// True when `call.name` is one of the commands, byte for byte; by then the
// call has been answered (a command that runs at once) or handed to a task
// that will answer it. False for any other name, with the call released
// unanswered: the shell then answers "Command {} not found".
bool dispatch_command(const CommandContext& context, PageCall call);

// Every command's name, in the order of the page's table.
std::vector<std::string_view> command_names();

}  // namespace torvane::backend
