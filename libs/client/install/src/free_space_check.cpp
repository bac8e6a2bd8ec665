#include "free_space_check.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "direct_staging.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client::detail {

namespace {

// What the staging files at the plan's paths take now, left by an earlier attempt.
std::uint64_t held_by_staging_files(const StageJob& job) {
  const std::filesystem::path staging = job.dirs.staging();
  std::uint64_t held = 0;
  for (const core::FileEntry& file : job.plan.rebuild) {
    auto found = sys::path_status(join_manifest_path(staging, file.path), sys::FollowLinks::No);
    if (found) held += reusable_room(*found);
  }
  return held;
}

}  // namespace

std::uint64_t reusable_room(const sys::FileStatus& found) { return found.is_regular() ? found.allocated : 0; }

std::uint64_t space_needed(const InstallPlan& plan, const std::vector<ChunkFetch>& cached_downloads,
                           std::uint64_t held) {
  std::uint64_t writes = 0;
  for (const core::FileEntry& file : plan.rebuild) writes += file.size;
  for (const ChunkFetch& chunk : cached_downloads) writes += chunk.size;
  return SPACE_MARGIN + (writes - std::min(writes, held));
}

Result<void, ClientError> check_free_space(const StageJob& job, const std::vector<ChunkFetch>& cached_downloads) {
  return check_free_space(job, cached_downloads, held_by_staging_files(job));
}

Result<void, ClientError> check_free_space(const StageJob& job, const std::vector<ChunkFetch>& cached_downloads,
                                           std::uint64_t held) {
  const std::uint64_t need = space_needed(job.plan, cached_downloads, held);
  auto space = free_disk_space(job.dirs.downloading);
  if (!space) return fail(std::move(space).error());
  if (need > space->available) return fail(ClientError::disk_space(need, space->available));
  return {};
}

}  // namespace torvane::client::detail

namespace torvane::client {

UpdateEstimate estimate_update(const std::optional<core::Manifest>& installed, const core::Manifest& next,
                               const std::optional<std::filesystem::path>& chunk_cache) {
  const InstallPlan plan = plan_update(installed, next.files);
  UpdateEstimate estimate{next.version, download_bytes(plan), 0};
  // As build_update decides: a stage with nothing to take from installed
  // files writes its chunks straight into the files; any other stores in
  // the cache the chunks it lacks.
  std::vector<ChunkFetch> stored;
  if (!detail::can_stage_directly(plan)) {
    if (!chunk_cache) {
      stored = plan.chunks;
    } else {
      auto at = plan.chunks.cbegin();
      while (auto missing = next_missing_chunk(at, plan.chunks.cend(), *chunk_cache)) stored.push_back(std::move(*missing));
    }
  }
  estimate.needed_bytes = detail::space_needed(plan, stored, 0);
  return estimate;
}

}  // namespace torvane::client
