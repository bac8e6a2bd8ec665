#include "free_space_check.hpp"

#include <cstdint>
#include <utility>

#include "torvane/client/install/files.hpp"

namespace torvane::client::detail {

Result<void, ClientError> check_free_space(const StageJob& job, const std::vector<ChunkFetch>& cached_downloads) {
  std::uint64_t need = SPACE_MARGIN;
  for (const core::FileEntry& file : job.plan.rebuild) need += file.size;
  for (const ChunkFetch& chunk : cached_downloads) need += chunk.size;
  auto space = free_disk_space(job.dirs.downloading);
  if (!space) return fail(std::move(space).error());
  if (need > space->available) return fail(ClientError::disk_space(need, space->available));
  return {};
}

}  // namespace torvane::client::detail
