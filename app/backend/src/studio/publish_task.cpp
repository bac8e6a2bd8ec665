#include "torvane/backend/studio/publish_task.hpp"

#include <fmt/format.h>

#include "torvane/backend/studio/publish_status.hpp"
#include "torvane/client/remote/records_json.hpp"
#include "torvane/http/url.hpp"
#include "torvane/publisher/expose.hpp"

namespace torvane::backend {
namespace {

// Points the branch at the version; the pointer in the answer is only checked.
asio::awaitable<Result<void, PublisherError>> point_branch(const publisher::PublisherClient& client,
                                                           const publisher::PublishOptions& options,
                                                           const std::string& branch, bool allow_missing) {
  const std::string path = fmt::format("/api/games/{}/channels/{}", http::percent_encode(options.game),
                                       http::percent_encode(branch));
  json::Value body(json::Value::Object{{"allow_missing", allow_missing}, {"version", options.version}});
  auto request = publisher::request_with_expose_as(client, http::Method::Put, path, std::move(body),
                                                   &client::read_channel_pointer);
  auto pointed = co_await std::move(request);
  if (!pointed) co_return fail(std::move(pointed).error());
  co_return Result<void, PublisherError>();
}

}  // namespace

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
    auto pointing = point_branch(client, options, *branch, allow_missing);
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
