#pragma once
// One pass of build_update: chunks brought in (at most 16 downloads in
// flight) and each stored on the blocking pool as it arrives, while every
// file whose chunks are all stored is built, also on the blocking pool, as
// the other downloads go on. The first failure stops everything that has not
// begun; the pass returns once all that it began has ended.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stage_progress.hpp"
#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/rebuild.hpp"
#include "torvane/client/install/staging.hpp"

namespace torvane::client::detail {

// Files built at once while downloads go on, which leaves the blocking pool
// room for the stores that keep the downloads flowing; and once none is left.
inline constexpr std::size_t BUILDS_WHILE_DOWNLOADING = 4;
inline constexpr std::size_t BUILDS_AT_ONCE = 8;

// One chunk a pass brings in: downloaded, or (fetch false) taken from where
// it already lies and only stored.
struct PassChunk {
  ChunkFetch chunk;
  bool fetch = true;
};

// What storing a chunk came to: stored, or its bytes at hand proved not to be
// the chunk's (they are never downloaded ones, which fail the pass instead).
enum class Stored { Yes, Unusable };

struct PassWork {
  std::vector<PassChunk> chunks;
  // For each chunk the files (indexes) waiting for it; for each file how
  // many chunks it still waits for. A file that waits for none is built at once.
  std::vector<std::vector<std::size_t>> waiting;
  std::vector<std::size_t> waits;
  // Both run on the blocking pool. `store` gets the downloaded bytes (none
  // for a chunk that is not fetched); `build` the file's index, and gives
  // the chunks that it found unusable.
  std::function<Result<Stored, ClientError>(const std::string& compressed, const PassChunk& item)> store;
  std::function<Result<FailedChunks, ClientError>(std::size_t file)> build;
};

// For each chunk of `work` the files that wait for it, and for each file how
// many distinct chunks it waits for.
void link_waiting_files(const std::vector<core::FileEntry>& files, PassWork& work);
std::vector<PassChunk> fetches(const std::vector<ChunkFetch>& list);

// Every fetched chunk stored is counted in `counters` and reported as
// Downloading. `downloads_done` runs once no download of the pass is left
// (at once when it has none). The result holds the unusable chunks, of the
// stores and of the builds: their files are not built.
// `downloads_done` is named by the caller (see runtime/blocking.hpp).
asio::awaitable<Result<FailedChunks, ClientError>> run_stage_pass(const StageJob& job, const PassWork& work,
                                                                  DownloadCounters& counters,
                                                                  const std::function<void()>& downloads_done);

}  // namespace torvane::client::detail
