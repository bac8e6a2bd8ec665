#include "torvane/client/install/remote_staging.hpp"

namespace torvane::client {

asio::awaitable<Result<void, ClientError>> build_update(InstallPlan plan, GameDirs dirs,
                                                        std::shared_ptr<const RemoteClient> client,
                                                        core::Manifest manifest,
                                                        std::optional<PrivateBuildScope> scope,
                                                        runtime::BlockingExecutor blocking, ProgressSink sink,
                                                        runtime::CancelFlag cancel) {
  // The job owns the client and the scope for as long as any download runs.
  ChunkDownload download = [client = std::move(client), scope = std::move(scope)](const std::string& hash) {
    return fetch_chunk(*client, hash, scope);
  };
  // Named before the await: g++ 12 destroys an aggregate temporary inside a co_await twice.
  StageJob job{std::move(plan), std::move(dirs), std::move(manifest), std::move(download),
               blocking, std::move(sink), std::move(cancel)};
  co_return co_await build_update(std::move(job));
}

}  // namespace torvane::client
