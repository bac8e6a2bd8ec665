// TEMPORARY: see stand_in_dispatch.hpp.
#include "stand_in_dispatch.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "torvane/backend/state/open_with_system.hpp"
#include "torvane/backend/state/snapshot.hpp"
#include "torvane/json/codec.hpp"

namespace torvane::shell::stand_in {

namespace {

void pick_folder(const CommandContext& context, std::unique_ptr<backend::PageAnswer> answer) {
  std::shared_ptr<backend::PageAnswer> waiting = std::move(answer);
  context.dialogs->pick_folder([waiting](std::optional<std::string> path) {
    waiting->resolve(path ? json::to_json(*path) : "null");
  });
}

void open_url(const CommandContext& context, backend::PageCall call) {
  const auto* args = std::get_if<json::Value>(&call.arguments);
  const json::Value* url = args ? args->find("url") : nullptr;
  if (!url || !url->as_string()) {
    return call.answer->reject("invalid args `url` for command `open_url`: missing field `url`");
  }
  const std::string& address = *url->as_string();
  if (!address.starts_with("http://") && !address.starts_with("https://")) {
    return call.answer->reject("Only web addresses can be opened.");
  }
  auto opened = backend::open_with_system(*context.launcher, address);
  if (!opened) return call.answer->reject(std::move(opened).error());
  call.answer->resolve("null");
}

}  // namespace

CommandContext command_context(std::shared_ptr<backend::LauncherState> launcher) {
  CommandContext context;
  context.io = launcher->io_executor();
  context.blocking = launcher->blocking_executor();
  context.launcher = std::move(launcher);
  return context;
}

bool dispatch_command(const CommandContext& context, backend::PageCall call) {
  if (call.name == "get_snapshot") {
    call.answer->resolve(backend::get_snapshot(*context.launcher));
    return true;
  }
  if (call.name == "pick_folder") {
    pick_folder(context, std::move(call.answer));
    return true;
  }
  if (call.name == "open_url") {
    open_url(context, std::move(call));
    return true;
  }
  return false;
}

}  // namespace torvane::shell::stand_in
