#include "torvane/backend/studio/start_publish.hpp"

#include <utility>

#include "torvane/backend/studio/publish_task.hpp"
#include "torvane/backend/studio/publisher_client.hpp"
#include "torvane/base/text.hpp"
#include "torvane/runtime/spawn.hpp"

namespace torvane::backend {
namespace {

// A text of only white space counts as none.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_unicode_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

Result<void, std::string> start_publish(const std::shared_ptr<LauncherState>& launcher, const StudioSeams& seams,
                                        PublishRequest request) {
  publisher::PublishOptions options;
  options.dir = request.dir;
  options.game = request.game;
  options.version = std::string(trim_unicode_white_space(request.version));
  options.platforms = request.platforms;
  // A launch path keeps its spaces; one of only spaces is none.
  if (request.launch && !trim_unicode_white_space(*request.launch).empty()) options.launch = request.launch;
  std::optional<std::string> branch = trimmed_or_none(request.channel);

  const bool busy = launcher->with_engine([](EngineState& engine) { return engine.publish && !engine.publish->finished(); });
  if (busy) return fail(std::string("A build is already being published."));
  auto client = make_publisher_client(launcher, seams.session_token);
  if (!client) return fail(std::move(client).error());

  runtime::CancelFlag cancel;
  launcher->publish_cancel.set(cancel);
  launcher->with_engine([&](EngineState& engine) {
    PublishProgress record;
    record.game = options.game;
    record.version = options.version;
    record.channel = branch.value_or("");
    record.platforms = options.platforms;
    engine.publish = std::move(record);
  });
  launcher->notify_changed();
  runtime::spawn_detached(launcher->io_executor(),
                          run_publish_task(launcher, std::move(options), std::move(*client), std::move(branch),
                                           request.allow_missing, cancel, seams.run_refresh),
                          "publish task");
  return {};
}

Result<void, std::string> start_publish(const std::shared_ptr<LauncherState>& launcher, PublishRequest request) {
  return start_publish(launcher, studio_seams(), std::move(request));
}

}  // namespace torvane::backend
