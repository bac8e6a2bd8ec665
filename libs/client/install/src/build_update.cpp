#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "direct_staging.hpp"
#include "free_space_check.hpp"
#include "reusable_buffer.hpp"
#include "stage_pass.hpp"
#include "stage_progress.hpp"
#include "torvane/base/panic.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/rebuild.hpp"
#include "torvane/client/install/staging.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/runtime/blocking.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client {

using core::FileEntry;

namespace {

constexpr int MAX_REBUILD_PASSES = 2;

std::vector<ChunkFetch> missing_chunks(const std::vector<ChunkFetch>& planned, const std::filesystem::path& cache) {
  std::vector<ChunkFetch> missing;
  auto at = planned.cbegin();
  while (auto next = next_missing_chunk(at, planned.cend(), cache)) missing.push_back(std::move(*next));
  return missing;
}

// Each failed chunk once, in the order the manifest first names it.
std::vector<ChunkFetch> retry_list(const core::Manifest& manifest, const FailedChunks& failed) {
  std::vector<ChunkFetch> retry;
  std::unordered_set<std::string_view> seen;
  for (const FileEntry& file : manifest.files) {
    for (const core::ChunkRef& chunk : file.chunks) {
      if (failed.contains(chunk.hash) && seen.insert(chunk.hash).second) {
        retry.push_back(ChunkFetch{chunk.hash, chunk.size, chunk.zsize});
      }
    }
  }
  return retry;
}

bool uses_any(const FileEntry& file, const FailedChunks& failed) {
  return std::any_of(file.chunks.begin(), file.chunks.end(),
                     [&](const core::ChunkRef& chunk) { return failed.contains(chunk.hash); });
}

std::uint64_t rebuild_total(const InstallPlan& plan) {
  std::uint64_t total = 0;
  for (const FileEntry& file : plan.rebuild) total += file.size;
  return total;
}

// --- through the chunk cache: downloads are stored there, and each file is
// rebuilt from cached chunks and installed files

asio::awaitable<Result<void, ClientError>> stage_through_cache(const StageJob& job,
                                                               const std::vector<ChunkFetch>& missing,
                                                               detail::DownloadCounters& counters,
                                                               detail::BuildingReports& building) {
  const std::filesystem::path cache = job.dirs.chunk_cache();
  const auto verified = std::make_shared<VerifiedChunks>();
  detail::Pool<core::ChunkDecoder> decoders;
  RebuildJob rebuild{job.dirs.install, job.dirs.staging(), cache,  {},     job.plan.local_sources, job.cancel,
                     building.counter(), building.gated(),   building.total(), verified};
  std::vector<FileEntry> files = job.plan.rebuild;
  std::vector<ChunkFetch> downloads = missing;

  // Each pass downloads and builds; a file whose sources proved unusable is
  // built once more from their downloads, and when even that leaves chunks
  // unusable they are downloaded once more before the update gives up.
  for (int pass = 1;; ++pass) {
    detail::PassWork work;
    work.chunks = detail::fetches(downloads);
    detail::link_waiting_files(files, work);
    work.store = [&](const std::string& compressed,
                     const detail::PassChunk& item) -> Result<detail::Stored, ClientError> {
      const ChunkFetch& chunk = item.chunk;
      const auto decoder = decoders.lend();
      TORVANE_TRY_VOID(store_chunk_bytes(*decoder, as_bytes(compressed), chunk.hash, chunk.size, cache / chunk.hash));
      verified->add(chunk.hash);
      return detail::Stored::Yes;
    };
    work.build = [&](std::size_t file) -> Result<FailedChunks, ClientError> {
      FailedChunks found;
      TORVANE_TRY_VOID(rebuild_file(rebuild, files[file], found));
      return found;
    };
    if (pass > 1) {
      building.close();
      counters.extend(downloads, job.sink);
    }
    const std::function<void()> downloads_done = [&] { building.open(); };
    TORVANE_CO_TRY(const FailedChunks failed, co_await detail::run_stage_pass(job, work, counters, downloads_done));
    if (pass > MAX_REBUILD_PASSES) break;
    if (failed.empty()) co_return Result<void, ClientError>();
    downloads = retry_list(job.manifest, failed);
    for (const ChunkFetch& chunk : downloads) rebuild.local_sources.erase(chunk.hash);
    std::erase_if(files, [&](const FileEntry& file) { return !uses_any(file, failed); });
    if (pass == MAX_REBUILD_PASSES) files.clear();
  }
  co_return fail(ClientError::integrity("could not rebuild files from verified chunks"));
}

StagedUpdate staged_record(const StageJob& job) {
  StagedUpdate staged{job.manifest, {}, {}, job.plan.remove};
  for (const FileEntry& file : job.plan.rebuild) staged.build.push_back(file.path);
  for (const FileEntry& file : job.plan.chmod) staged.chmod.push_back(file.path);
  return staged;
}

}  // namespace

asio::awaitable<Result<void, ClientError>> build_update(StageJob job) {
  const std::filesystem::path chunks = job.dirs.chunk_cache();
  for (const auto& folder : {chunks, job.dirs.staging()}) {
    TORVANE_CO_TRY_VOID(sys::create_folders(folder));
  }
  detail::BuildingReports building(job.sink, rebuild_total(job.plan));
  detail::DownloadCounters counters;
  if (detail::can_stage_directly(job.plan)) {
    TORVANE_CO_TRY_VOID(co_await detail::stage_directly(job, counters, building));
  } else {
    const std::vector<ChunkFetch> missing = missing_chunks(job.plan.chunks, chunks);
    // The chunks go into the cache and the files into the staging folder.
    TORVANE_CO_TRY_VOID(detail::check_free_space(job, missing));
    counters.begin(job.plan.chunks, missing, job.sink);
    TORVANE_CO_TRY_VOID(co_await stage_through_cache(job, missing, counters, building));
  }
  // The staged files' bytes and their names in the staging folders reach the
  // disk before staged.json says they are there. Their writes were started
  // on their way one by one as they were made; one flush of the file system
  // then waits for them all, where one of each file and folder would wait
  // for the disk thousands of times.
  auto record = [dirs = job.dirs, staged = staged_update_json(staged_record(job))]() -> Result<void, ClientError> {
    TORVANE_TRY_VOID(sys::sync_file_system(dirs.staging()));
    return write_atomic(dirs.staged_json(), staged);
  };
  auto recorded = co_await runtime::run_blocking(job.blocking, std::move(record));
  if (!recorded) panic("stage task panicked");
  co_return std::move(*recorded);
}

}  // namespace torvane::client
