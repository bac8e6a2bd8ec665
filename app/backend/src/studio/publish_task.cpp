#include "torvane/backend/studio/publish_task.hpp"

#include "torvane/backend/studio/publish_status.hpp"
#include "torvane/client/remote/records_json.hpp"
#include "torvane/publisher/requests.hpp"

namespace torvane::backend {

asio::awaitable<void> run_publish_task(std::shared_ptr<LauncherState> launcher, publisher::PublishOptions options,
                                       publisher::PublisherClient client, std::optional<std::string> branch,
                                       bool allow_missing, runtime::CancelFlag cancel, RefreshPass run_refresh) {
  const publisher::ProgressFn progress = [launcher](const publisher::PublishEvent& event) {
    apply_publish_event(*launcher, event);
  };
  auto pipeline = publisher::publish_build_folder(client, options, progress, cancel, launcher->blocking_executor());
  auto published = co_await std::move(pipeline);
  Result<double, PublisherError> outcome = published ? Result<double, PublisherError>(published->seconds)
                                                     : Result<double, PublisherError>(fail(published.error()));
  if (published && branch) {
    // The pointer in the answer is only checked.
    auto pointing = publisher::point_branch(client, options.game, *branch, options.version, allow_missing,
                                            &client::read_channel_pointer);
    auto pointed = co_await std::move(pointing);
    if (!pointed) outcome = fail(std::move(pointed).error());
  }
  finish_publish(*launcher, outcome);
  if (outcome && run_refresh) {
    auto refresh = run_refresh(launcher, true);
    co_await std::move(refresh);
  }
}

}  // namespace torvane::backend
