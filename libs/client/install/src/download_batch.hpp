#pragma once
// One batch of chunk downloads: at most 16 in flight, each stored on the
// blocking pool as it arrives; the first failure cancels the rest.

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "torvane/client/install/staging.hpp"

namespace torvane::client::detail {

struct DownloadCounters {
  std::atomic<std::uint64_t> done_bytes{0};
  std::atomic<std::uint64_t> done_chunks{0};
  std::uint64_t total_bytes = 0;
  std::uint64_t total_chunks = 0;
};

// With `counters`, each stored chunk is counted and reported as Downloading.
// Returns after every download it started has ended.
asio::awaitable<Result<void, ClientError>> download_batch(const StageJob& job, const std::vector<ChunkFetch>& list,
                                                          const std::filesystem::path& chunk_cache,
                                                          DownloadCounters* counters);

}  // namespace torvane::client::detail
