#pragma once
// The commands by name: how each reads its arguments, what it calls, and
// whether it answers at once or as a task.

#include <asio/awaitable.hpp>

#include <span>
#include <string>
#include <string_view>

#include "torvane/backend/commands/arguments.hpp"
#include "torvane/backend/commands/dispatcher.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend::detail {

// Compact JSON on success, the text the page shows on failure.
using CommandAnswer = Result<std::string, std::string>;

// One call as a command sees it: the context, and the arguments read by key.
struct CommandCall {
  const CommandContext& context;
  std::string_view name;
  CommandArguments arguments;

  // The state text when start-up has not put the launcher in place.
  Result<std::shared_ptr<LauncherState>, std::string> launcher() const;
};

using SyncCommand = CommandAnswer (*)(const CommandCall& call);
// Awaited by the call's own task, which answers with what it gives.
using AsyncCommand = asio::awaitable<CommandAnswer> (*)(const CommandCall& call);

// Answers only a failure: on success the program starts again.
using RestartCommand = Result<void, std::string> (*)(const CommandCall& call);

// Exactly one of the three is set.
struct CommandEntry {
  std::string_view name;
  SyncCommand sync = nullptr;    // answers at once
  AsyncCommand async = nullptr;  // runs as a task that answers when it ends
  RestartCommand restart = nullptr;
};

// The entry named `name` byte for byte, or null.
const CommandEntry* find_command(std::string_view name);

// Every entry, in the order of the page's table.
std::span<const CommandEntry> command_entries();

}  // namespace torvane::backend::detail
