#include "torvane/client/install/rebuild.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "buffered_writer.hpp"
#include "reusable_buffer.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/runtime/parallel_pass.hpp"
#include "torvane/sys/file.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client {

using core::ChunkRef;
using core::FileEntry;

void VerifiedChunks::add(const std::string& hash) {
  std::lock_guard guard(mutex_);
  hashes_.insert(hash);
}

bool VerifiedChunks::contains(const std::string& hash) const {
  std::lock_guard guard(mutex_);
  return hashes_.contains(hash);
}

namespace {

void count_build_progress(const RebuildJob& job, std::uint64_t bytes) {
  const std::uint64_t done = job.done->fetch_add(bytes) + bytes;
  job.sink(Building{done, job.total});
}

// Whether a chunk's bytes could be had.
enum class ChunkOutcome { Ready, Unusable };

// The state of one output file while it is written.
class FileBuild {
 public:
  FileBuild(const RebuildJob& job, const FileEntry& entry, FailedChunks& failed)
      : job_(job), entry_(entry), failed_(failed) {}

  Result<void, ClientError> run() {
    if (job_.cancel.is_cancelled()) return fail(ClientError::cancelled());
    target_ = join_manifest_path(job_.staging, entry_.path);
    TORVANE_TRY_VOID(sys::create_folders(target_.parent_path()));
    const mode_t mode = entry_.executable ? sys::MODE_EXECUTABLE : sys::MODE_REGULAR;
    auto opened = sys::File::open(target_, sys::OpenMode::CreateTruncate, mode);
    if (!opened) return fail(std::move(opened).error());
    output_ = std::move(*opened);
    // O_TRUNC keeps the mode of a file left by an earlier attempt.
    TORVANE_TRY_VOID(output_.set_mode(mode));

    detail::BufferedWriter writer(output_);
    core::ContentHasher hasher;
    // Past the first unusable chunk nothing is written, but every other chunk
    // is still looked at, so that the chunks to download are exactly the ones
    // that are damaged or missing, found in one pass.
    bool abandoned = false;
    for (const ChunkRef& chunk : entry_.chunks) {
      TORVANE_TRY(const ChunkOutcome outcome, fetch(chunk));
      if (outcome == ChunkOutcome::Unusable) {
        failed_.insert(chunk.hash);
        abandoned = true;
      }
      if (abandoned) continue;
      hasher.update(bytes_);
      TORVANE_TRY_VOID(writer.write(bytes_));
      count_build_progress(job_, chunk.size);
    }
    if (abandoned) {
      abandon(writer);
      return {};
    }
    TORVANE_TRY_VOID(writer.flush());
    // On its way to the disk now; whoever records the file as built flushes it.
    TORVANE_TRY_VOID(output_.start_writeback());
    TORVANE_TRY_VOID(output_.close());

    const std::string actual = hasher.finish_hex();
    if (actual != entry_.hash) {
      return fail(ClientError::integrity(fmt::format("{} rebuilt with hash {}, expected {}", entry_.path, actual,
                                                     entry_.hash)));
    }
    return {};
  }

 private:
  // The chunk cache wins over a local source. A local source is always
  // hashed, and so is a cached chunk unless this update stored it itself: one
  // left by an earlier run may have the right length and still be wrong.
  // A chunk with neither is one that was stored in the cache and is gone:
  // the failed open names where it was.
  Result<ChunkOutcome, ClientError> fetch(const ChunkRef& chunk) {
    const std::filesystem::path cached = job_.chunks / chunk.hash;
    auto file = sys::File::open(cached, sys::OpenMode::Read);
    if (!file && !file.error().not_found()) return fail(std::move(file).error());
    if (file) {
      // One byte more than the chunk shows a file that is too long.
      const std::span<std::byte> room = buffer_.room(std::size_t{chunk.size} + 1);
      auto read = file->read_at(0, room);
      if (!read) return fail(std::move(read).error());
      bytes_ = room.first(*read);
      const bool trusted = job_.verified && job_.verified->contains(chunk.hash);
      if (*read != chunk.size || (!trusted && core::blake3_hex(bytes_) != chunk.hash)) return ChunkOutcome::Unusable;
      return ChunkOutcome::Ready;
    }
    const auto local = job_.local_sources.find(chunk.hash);
    if (local == job_.local_sources.end()) return fail(std::move(file).error());
    if (!read_local(local->second) || core::blake3_hex(bytes_) != chunk.hash) return ChunkOutcome::Unusable;
    return ChunkOutcome::Ready;
  }

  bool read_local(const LocalSource& source) {
    auto open = opened_.find(source.path);
    if (open == opened_.end()) {
      auto file = sys::File::open(join_manifest_path(job_.install, source.path), sys::OpenMode::Read);
      if (!file) return false;
      open = opened_.emplace(source.path, std::move(*file)).first;
    }
    const std::span<std::byte> room = buffer_.room(source.size);
    auto read = open->second.read_at(source.offset, room);
    bytes_ = room;
    return read && *read == source.size;
  }

  // An abandoned file leaves nothing in the staging folder.
  void abandon(detail::BufferedWriter& writer) {
    (void)writer.flush();
    (void)output_.close();
    (void)sys::remove_file(target_);
  }

  const RebuildJob& job_;
  const FileEntry& entry_;
  FailedChunks& failed_;
  std::filesystem::path target_;
  sys::File output_;
  detail::ReusableBuffer buffer_;     // reused for every chunk of the file
  std::span<const std::byte> bytes_;  // the current chunk, in `buffer_`
  std::unordered_map<std::string, sys::File> opened_;
};

}  // namespace

Result<void, ClientError> rebuild_file(const RebuildJob& job, const FileEntry& entry, FailedChunks& failed) {
  return FileBuild(job, entry, failed).run();
}

Result<FailedChunks, ClientError> rebuild_task(RebuildJob job) {
  std::mutex failed_mutex;
  FailedChunks failed;
  auto outcome = runtime::parallel_file_pass(
      job.files, runtime::PassOptions{.rule = runtime::ErrorRule::EarliestInList},
      [&](const FileEntry& entry) -> Result<void, ClientError> {
        FailedChunks found;
        auto built = rebuild_file(job, entry, found);
        std::lock_guard guard(failed_mutex);
        failed.merge(found);
        return built;
      });
  if (!outcome) return fail(std::move(outcome).error());
  if (!job.files.empty()) TORVANE_TRY_VOID(sys::sync_file_system(job.staging));
  return failed;
}

}  // namespace torvane::client
