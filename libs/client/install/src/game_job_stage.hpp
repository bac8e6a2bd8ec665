#pragma once
// A game job's build_update: every chunk comes from the job's remote client
// under its private build scope (none for a public build).

#include <optional>
#include <utility>

#include "torvane/client/install/job.hpp"
#include "torvane/client/install/staging.hpp"
#include "torvane/client/remote/content.hpp"

namespace torvane::client::detail {

inline StageJob stage_job_of(const GameJob& job, InstallPlan plan, core::Manifest manifest,
                             std::optional<PrivateBuildScope> scope) {
  // The download holds the client and the scope for as long as the stage job lives.
  ChunkDownload download = [client = job.client, scope = std::move(scope)](const std::string& hash,
                                                                          std::string buffer) {
    return fetch_chunk(*client, hash, scope, std::move(buffer));
  };
  return StageJob{std::move(plan), job.dirs, std::move(manifest), std::move(download), job.blocking, job.sink,
                  job.cancel};
}

}  // namespace torvane::client::detail
