#pragma once
// Whether the staging volume has room for a stage before it begins.

#include <cstdint>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/staging.hpp"
#include "torvane/sys/file.hpp"

namespace torvane::client::detail {

// The free space a stage needs: the margin, the files to build and the
// chunks to be stored in the cache, less `held`, what the staging files that
// the stage rewrites take already.
std::uint64_t space_needed(const InstallPlan& plan, const std::vector<ChunkFetch>& cached_downloads,
                           std::uint64_t held);

// Fails with DiskSpace unless the staging folder's volume has room for the
// margin, the files to build and the chunks to be stored in the cache, less
// what the staging files that the stage rewrites take already.
Result<void, ClientError> check_free_space(const StageJob& job, const std::vector<ChunkFetch>& cached_downloads);
// The same, for a stage that has looked at the staging files itself: `held`
// is reusable_room summed over what it found at the plan's paths.
Result<void, ClientError> check_free_space(const StageJob& job, const std::vector<ChunkFetch>& cached_downloads,
                                           std::uint64_t held);

// What a staging file found at a planned path gives back to the stage, which
// rewrites or truncates it: the room a plain file takes. A link or a folder
// there is replaced and gives none.
std::uint64_t reusable_room(const sys::FileStatus& found);

}  // namespace torvane::client::detail
