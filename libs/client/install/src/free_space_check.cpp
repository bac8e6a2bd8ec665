#include "free_space_check.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "torvane/client/install/files.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client::detail {

namespace {

// What the staging files at the plan's paths take now, left by an earlier
// attempt: the stage rewrites or truncates each of them, so that space comes
// back to it. Only plain files count; a link or a folder there is replaced.
std::uint64_t held_by_staging_files(const StageJob& job) {
  const std::filesystem::path staging = job.dirs.staging();
  std::uint64_t held = 0;
  for (const core::FileEntry& file : job.plan.rebuild) {
    auto found = sys::path_status(join_manifest_path(staging, file.path), sys::FollowLinks::No);
    if (found && found->is_regular()) held += found->allocated;
  }
  return held;
}

}  // namespace

Result<void, ClientError> check_free_space(const StageJob& job, const std::vector<ChunkFetch>& cached_downloads) {
  std::uint64_t writes = 0;
  for (const core::FileEntry& file : job.plan.rebuild) writes += file.size;
  for (const ChunkFetch& chunk : cached_downloads) writes += chunk.size;
  const std::uint64_t need = SPACE_MARGIN + (writes - std::min(writes, held_by_staging_files(job)));
  auto space = free_disk_space(job.dirs.downloading);
  if (!space) return fail(std::move(space).error());
  if (need > space->available) return fail(ClientError::disk_space(need, space->available));
  return {};
}

}  // namespace torvane::client::detail
