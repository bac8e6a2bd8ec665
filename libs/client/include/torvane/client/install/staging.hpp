#pragma once
// Turning a plan into a staged update: the missing chunks are downloaded and
// stored in the chunk cache, the planned files rebuilt in the staging folder
// (a second pass for files whose installed sources proved unusable), and
// staged.json written last.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/client/install/progress.hpp"
#include "torvane/core/compress.hpp"
#include "torvane/core/manifest.hpp"
#include "torvane/runtime/cancel_flag.hpp"
#include "torvane/runtime/runtime.hpp"

namespace torvane::client {

// Room kept free beyond what an update writes.
inline constexpr std::uint64_t SPACE_MARGIN = 64ull * 1024 * 1024;
inline constexpr std::size_t MAX_DOWNLOADS_IN_FLIGHT = 16;
// Chunks stored at once, one a thread of the blocking pool. A downloaded
// chunk waiting for its store still holds its download's place.
inline constexpr std::size_t STORES_AT_ONCE = 8;

// The compressed bytes of one chunk, by hash, received into `buffer` (whose
// room a download should keep: build_update hands each body back for the
// next). build_update's caller hands in the remote client's chunk download;
// tests hand in their own.
using ChunkDownload =
    std::function<asio::awaitable<Result<std::string, ClientError>>(const std::string& hash, std::string buffer)>;

struct StageJob {
  InstallPlan plan;
  GameDirs dirs;
  core::Manifest manifest;  // the build being installed (a repair's reference manifest)
  ChunkDownload download;
  runtime::BlockingExecutor blocking;
  ProgressSink sink;
  runtime::CancelFlag cancel;
};

asio::awaitable<Result<void, ClientError>> build_update(StageJob job);

// What installing `next` over `installed` would take: the compressed bytes
// its download transfers, and the free space the stage asks for before it
// begins (the margin, the files it builds and the chunks it stores in the
// cache), the chunks that `chunk_cache` holds already left out as the stage
// leaves them out (none: no cache, every chunk counts). Nothing of an earlier
// attempt's staging files is credited.
struct UpdateEstimate {
  std::string version;
  std::uint64_t download_bytes = 0;
  std::uint64_t needed_bytes = 0;
};
UpdateEstimate estimate_update(const std::optional<core::Manifest>& installed, const core::Manifest& next,
                               const std::optional<std::filesystem::path>& chunk_cache);

// The next entry from `at` on that the cache lacks (a file of the chunk's
// length counts as cached), advancing `at` past it.
std::optional<ChunkFetch> next_missing_chunk(std::vector<ChunkFetch>::const_iterator& at,
                                             std::vector<ChunkFetch>::const_iterator end,
                                             const std::filesystem::path& chunk_cache);

// Decompresses and verifies one downloaded chunk, then stores it through a
// "<hash>.part" sibling renamed over `target`.
Result<void, ClientError> store_chunk_task(std::string compressed, const std::string& hash,
                                           std::uint32_t size, const std::filesystem::path& target);
// The same, on bytes the caller keeps, with a decoder whose room it keeps too.
Result<void, ClientError> store_chunk_bytes(core::ChunkDecoder& decoder, std::span<const std::byte> compressed,
                                            const std::string& hash, std::uint32_t size,
                                            const std::filesystem::path& target);

}  // namespace torvane::client
