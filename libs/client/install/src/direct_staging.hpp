#pragma once
// Staging straight into the staging files, for a plan that takes nothing from
// installed files (a first install): each chunk is written at its places in
// the files as soon as it is verified, without the chunk cache, and each file
// of several chunks is read back and checked against its hash (a file of one
// chunk is that verified chunk), so nothing unverified is ever recorded as
// staged. A chunk that an interrupted earlier attempt already put at its
// place is found there by its hash and not downloaded again; one in the chunk
// cache is taken from there, checked.

#include <asio/awaitable.hpp>

#include "stage_pass.hpp"
#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/client/install/staging.hpp"
#include "torvane/core/compress.hpp"

namespace torvane::client::detail {

bool can_stage_directly(const InstallPlan& plan);

// Everything of build_update but the record: the free-space check, the
// downloads with their progress, and the files built (build_update flushes
// them before it records them).
asio::awaitable<Result<void, ClientError>> stage_directly(const StageJob& job, DownloadCounters& counters,
                                                          BuildingReports& building);

}  // namespace torvane::client::detail
