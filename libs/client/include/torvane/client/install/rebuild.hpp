#pragma once
// Rebuilding the changed files of a game in its staging folder, each chunk
// from the chunk cache or from a byte range of an installed file, with the
// whole-file hash checked as the file is written.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/client/install/progress.hpp"
#include "torvane/core/manifest.hpp"
#include "torvane/runtime/cancel_flag.hpp"

namespace torvane::client {

// Hashes of chunks whose planned source proved unusable: a file is abandoned
// at its first one, but all of its chunks are looked at, so that every
// damaged or missing chunk of it is here after one pass and the others stay
// sources for the next.
using FailedChunks = std::set<std::string>;

// The Building counter of one update; a second pass adds to it.
using BuildCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// The chunks one update has stored in the cache itself, each verified as it
// was stored: the rebuild reads them back without hashing them again. A
// cached chunk from an earlier run is hashed as it is read.
class VerifiedChunks {
 public:
  void add(const std::string& hash);
  bool contains(const std::string& hash) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> hashes_;
};

struct RebuildJob {
  std::filesystem::path install;  // installed files, read by local sources
  std::filesystem::path staging;  // where the files are written
  std::filesystem::path chunks;   // the chunk cache
  std::vector<core::FileEntry> files;
  LocalSources local_sources;
  runtime::CancelFlag cancel;
  BuildCounter done;
  ProgressSink sink;
  std::uint64_t total = 0;
  std::shared_ptr<const VerifiedChunks> verified;  // none: every cached chunk is hashed
};

// The blocking-pool job: rebuilds every file on the data-parallel pool,
// flushes them, and returns the failed chunks, or the error of the earliest
// failing file.
Result<FailedChunks, ClientError> rebuild_task(RebuildJob job);

// One file as rebuild_task builds each (`job.files` is not read), on the
// calling thread: the chunks it found unusable go into `failed`. Safe to run
// for several files of one job at once. The file is not flushed: the caller
// flushes what it records as built.
Result<void, ClientError> rebuild_file(const RebuildJob& job, const core::FileEntry& entry, FailedChunks& failed);

}  // namespace torvane::client
