#pragma once
// build_update with its chunks fetched from the catalogue and content server.

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>

#include "torvane/client/install/staging.hpp"
#include "torvane/client/remote/content.hpp"
#include "torvane/client/remote/remote_client.hpp"

namespace torvane::client {

// Every chunk comes through fetch_chunk under the job's private build scope
// (none for a public build).
asio::awaitable<Result<void, ClientError>> build_update(InstallPlan plan, GameDirs dirs,
                                                        std::shared_ptr<const RemoteClient> client,
                                                        core::Manifest manifest,
                                                        std::optional<PrivateBuildScope> scope,
                                                        runtime::BlockingExecutor blocking, ProgressSink sink,
                                                        runtime::CancelFlag cancel);

}  // namespace torvane::client
