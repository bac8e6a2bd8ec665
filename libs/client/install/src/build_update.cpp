#include <algorithm>
#include <unordered_set>

#include "download_batch.hpp"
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

Result<void, ClientError> check_free_space(const StageJob& job, const std::vector<ChunkFetch>& missing) {
  std::uint64_t need = SPACE_MARGIN;
  for (const FileEntry& file : job.plan.rebuild) need += file.size;
  for (const ChunkFetch& chunk : missing) need += chunk.size;
  auto space = free_disk_space(job.dirs.downloading);
  if (!space) return fail(std::move(space).error());
  if (need > space->available) return fail(ClientError::disk_space(need, space->available));
  return {};
}

void start_download_progress(const StageJob& job, const std::vector<ChunkFetch>& missing,
                             detail::DownloadCounters& counters) {
  std::uint64_t missing_bytes = 0;
  for (const ChunkFetch& chunk : job.plan.chunks) counters.total_bytes += chunk.zsize;
  for (const ChunkFetch& chunk : missing) missing_bytes += chunk.zsize;
  counters.total_chunks = job.plan.chunks.size();
  counters.done_bytes = counters.total_bytes - missing_bytes;
  counters.done_chunks = counters.total_chunks - missing.size();
  job.sink(Downloading{counters.done_bytes, counters.total_bytes, counters.done_chunks, counters.total_chunks});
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

asio::awaitable<Result<void, ClientError>> rebuild_passes(const StageJob& job) {
  // Named, not temporaries: g++ 12 destroys a temporary inside a co_await expression twice.
  const std::filesystem::path chunks = job.dirs.chunk_cache();
  std::vector<FileEntry> files = job.plan.rebuild;
  LocalSources sources = job.plan.local_sources;
  const BuildCounter counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t total = 0;
  for (const FileEntry& file : job.plan.rebuild) total += file.size;

  for (int pass = 1; pass <= MAX_REBUILD_PASSES; ++pass) {
    RebuildJob rebuild{job.dirs.install, job.dirs.staging(), chunks, files, sources, job.cancel, counter, job.sink,
                       total};
    // Named, not a temporary: g++ 12 destroys a capturing lambda that is a
    // temporary inside a co_await expression twice.
    auto pass_task = [rebuild = std::move(rebuild)]() mutable { return rebuild_task(std::move(rebuild)); };
    auto built = co_await runtime::run_blocking(job.blocking, std::move(pass_task));
    if (!built) panic("build task panicked");
    if (!*built) co_return fail(std::move(*built).error());
    const FailedChunks failed = std::move(**built);
    if (failed.empty()) co_return Result<void, ClientError>();

    const std::vector<ChunkFetch> retry = retry_list(job.manifest, failed);
    for (const ChunkFetch& chunk : retry) sources.erase(chunk.hash);
    TORVANE_CO_TRY_VOID(co_await detail::download_batch(job, retry, chunks, nullptr));
    std::erase_if(files, [&](const FileEntry& file) { return !uses_any(file, failed); });
  }
  if (files.empty()) co_return Result<void, ClientError>();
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
  const std::vector<ChunkFetch> missing = missing_chunks(job.plan.chunks, chunks);
  TORVANE_CO_TRY_VOID(check_free_space(job, missing));

  detail::DownloadCounters counters;
  start_download_progress(job, missing, counters);
  TORVANE_CO_TRY_VOID(co_await detail::download_batch(job, missing, chunks, &counters));
  TORVANE_CO_TRY_VOID(co_await rebuild_passes(job));

  TORVANE_CO_TRY_VOID(write_atomic(job.dirs.staged_json(), staged_update_json(staged_record(job))));
  co_return Result<void, ClientError>();
}

}  // namespace torvane::client
