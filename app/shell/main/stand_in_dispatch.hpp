#pragma once
// TEMPORARY, until the command dispatcher lands: the one place where the
// shell hands page calls to the back end. It has the dispatcher's shape (a
// context the shell fills in once, and one call per page call), answers
// get_snapshot, pick_folder and open_url, and knows no other command. The
// commands' work replaces this file and its source.

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/state/page_call.hpp"
#include "torvane/backend/state/shell.hpp"
#include "torvane/runtime/runtime.hpp"

namespace torvane::shell::stand_in {

using Restart = std::function<void()>;

struct CommandContext {
  std::shared_ptr<backend::LauncherState> launcher;
  asio::any_io_executor io;
  runtime::BlockingExecutor blocking;
  std::shared_ptr<backend::Dialogs> dialogs;
  Restart restart;
};

CommandContext command_context(std::shared_ptr<backend::LauncherState> launcher);

// False, with the call unanswered, for a name it does not know.
bool dispatch_command(const CommandContext& context, backend::PageCall call);

}  // namespace torvane::shell::stand_in
