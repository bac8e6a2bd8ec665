#pragma once
// The task of one publish: the pipeline, then the branch pointed at the new
// version when one was named, the end written into the publish record, and
// after a success a forced refresh so that the new version shows.

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/studio/studio_seams.hpp"
#include "torvane/publisher/publish.hpp"
#include "torvane/publisher/studio_client.hpp"
#include "torvane/runtime/cancel_flag.hpp"

namespace torvane::backend {

asio::awaitable<void> run_publish_task(std::shared_ptr<LauncherState> launcher, publisher::PublishOptions options,
                                       publisher::PublisherClient client, std::optional<std::string> branch,
                                       bool allow_missing, runtime::CancelFlag cancel, RefreshPass run_refresh);

}  // namespace torvane::backend
