#pragma once
// Whether the staging volume has room for a stage before it begins.

#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/staging.hpp"

namespace torvane::client::detail {

// Fails with DiskSpace unless the staging folder's volume has room for the
// margin, the files to build and the chunks to be stored in the cache, less
// what the staging files that the stage rewrites take already.
Result<void, ClientError> check_free_space(const StageJob& job, const std::vector<ChunkFetch>& cached_downloads);

}  // namespace torvane::client::detail
