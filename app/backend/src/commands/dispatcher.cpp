/*
 * Runs a page's call by name and sends back its answer. dispatch_command looks up the entry, then
 * either runs it on the spot, spawns a task that owns the call, or installs and restarts. deliver
 * turns a command's result into resolve or reject.
 */
#include "torvane/backend/commands/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "command_table.hpp"
#include "torvane/base/panic.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/runtime/spawn.hpp"

namespace torvane::backend {

namespace {

using detail::CommandAnswer;
using detail::CommandCall;
using detail::CommandEntry;

void deliver(PageAnswer& answer, CommandAnswer result) {
  if (result) {
    answer.resolve(std::move(*result));
  } else {
    answer.reject(std::move(result).error());
  }
}

// The whole call lives in the task; a command that breaks down still answers.
asio::awaitable<void> run_as_task(const CommandEntry& entry, CommandContext context, PageCall call) {
  // A placeholder that the awaited result or one of the handlers replaces before deliver sees it.
  CommandAnswer result = fail(std::string());
  try {
    // CommandCall refers to the context and name instead of owning them, so both are by-value
    // parameters living in this coroutine's frame.
    const CommandCall command{context, call.name, CommandArguments(call.name, call.arguments)};
    result = co_await entry.async(command);
  } catch (const Panic& broken) {
    result = fail(fmt::format("{} task panicked: {}", call.name, broken.text()));
  } catch (const std::exception& escaped) {
    result = fail(fmt::format("{} task panicked: {}", call.name, escaped.what()));
  }
  deliver(*call.answer, std::move(result));
}

}  // namespace

CommandContext command_context(std::shared_ptr<LauncherState> launcher) {
  CommandContext context;
  // The executors must be read before the launcher is moved from below. The launcher must not be
  // null.
  context.io = launcher->io_executor();
  context.blocking = launcher->blocking_executor();
  context.launcher = std::move(launcher);
  return context;
}

bool dispatch_command(const CommandContext& context, PageCall call) {
  const CommandEntry* entry = detail::find_command(call.name);
  // False means the name is unknown and the call has been left unanswered.
  if (!entry) return false;
  if (entry->async) {
    // Copied beforehand because the call is moved in the same argument list, where evaluation
    // order is not fixed.
    std::string name = call.name;
    runtime::spawn_detached(context.io, run_as_task(*entry, context, std::move(call)), std::move(name));
    return true;
  }
  const CommandCall command{context, call.name, CommandArguments(call.name, call.arguments)};
  if (entry->sync) {
    deliver(*call.answer, entry->sync(command));
    return true;
  }
  if (auto installed = entry->restart(command); !installed) {
    call.answer->reject(std::move(installed).error());
    return true;
  }
  // The page's call is never answered: the program starts again.
  if (context.restart) context.restart();
  return true;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  // The views point at the table's own names, so they stay valid after the return.
  for (const CommandEntry& entry : detail::command_entries()) names.push_back(entry.name);
  return names;
}

}  // namespace torvane::backend
