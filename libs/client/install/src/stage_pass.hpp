#pragma once
// One pass of build_update: chunks brought in (at most 16 downloads in
// flight) and each stored on the blocking pool as it arrives, while every
// file whose chunks are all stored is built, also on the blocking pool, as
// the other downloads go on. A download keeps its place until its store
// begins (at most STORES_AT_ONCE at once), not until it ends. The first
// failure stops everything that has not begun; the pass returns once all
// that it began has ended.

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

// Files built at once: at most one a thread of the blocking pool. While
// downloads go on, the builds in flight handle at most this many bytes
// between them (one is always let through, however large), which leaves the
// pool room for the stores that keep the downloads flowing.
inline constexpr std::size_t BUILDS_AT_ONCE = 8;
inline constexpr std::uint64_t BUILD_BYTES_WHILE_DOWNLOADING = std::uint64_t{16} << 20;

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
  // For each file the bytes its build reads and writes.
  std::vector<std::uint64_t> build_bytes;
  // Both run on the blocking pool. `store` gets the downloaded bytes (none
  // for a chunk that is not fetched); `build` the file's index, and gives
  // the chunks that it found unusable.
  std::function<Result<Stored, ClientError>(const std::string& compressed, const PassChunk& item)> store;
  std::function<Result<FailedChunks, ClientError>(std::size_t file)> build;
  // Asked on the pass's strand, so it does no file work, when all the
  // chunks of a file are stored: true when the stores finished the file,
  // which then needs no build (it counts the file as built itself). None:
  // every file is built.
  std::function<bool(std::size_t file)> built_by_stores;
};

// For each chunk of `work` the files that wait for it, and for each file how
// many distinct chunks it waits for and, as the bytes its build handles, its size.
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
