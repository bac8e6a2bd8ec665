#include "free_space_check.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "torvane/client/install/files.hpp"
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

Result<void, ClientError> check_free_space(const StageJob& job, const std::vector<ChunkFetch>& cached_downloads) {
  return check_free_space(job, cached_downloads, held_by_staging_files(job));
}

Result<void, ClientError> check_free_space(const StageJob& job, const std::vector<ChunkFetch>& cached_downloads,
                                           std::uint64_t held) {
  std::uint64_t writes = 0;
  for (const core::FileEntry& file : job.plan.rebuild) writes += file.size;
  for (const ChunkFetch& chunk : cached_downloads) writes += chunk.size;
  const std::uint64_t need = SPACE_MARGIN + (writes - std::min(writes, held));
  auto space = free_disk_space(job.dirs.downloading);
  if (!space) return fail(std::move(space).error());
  if (need > space->available) return fail(ClientError::disk_space(need, space->available));
  return {};
}

}  // namespace torvane::client::detail
