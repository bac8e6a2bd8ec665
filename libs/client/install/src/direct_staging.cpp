#include "direct_staging.hpp"

#include <fmt/format.h>

#include <string_view>
#include <unordered_map>

#include "file_work.hpp"
#include "free_space_check.hpp"
#include "hash_read.hpp"
#include "reusable_buffer.hpp"
#include "torvane/base/bytes.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/runtime/parallel_pass.hpp"
#include "torvane/sys/file.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client::detail {

namespace {

namespace fs = std::filesystem;
using core::FileEntry;

// A file read back is counted as built in pieces of this size.
constexpr std::uint64_t READ_BACK_PIECE = std::uint64_t{1} << 20;

// Where a chunk goes: a file of the plan (its index) and the offset in it.
struct Place {
  std::size_t file = 0;
  std::uint64_t offset = 0;
};

struct DirectChunk {
  ChunkFetch chunk;
  std::vector<Place> places;  // the places that do not hold it yet, by file
  bool cached = false;        // a copy of the right length lies in the chunk cache
};

// For each file of the plan and each of its chunks, whether the staging file
// holds the chunk's bytes at its place already.
using InPlace = std::vector<std::vector<std::uint8_t>>;

using Buffers = Pool<ReusableBuffer>;

bool holds_chunk(const sys::File& file, const core::ChunkRef& chunk, ReusableBuffer& buffer) {
  const std::span<std::byte> room = buffer.room(chunk.size);
  auto read = file.read_at(chunk.offset, room);
  return read && *read == chunk.size && core::blake3_hex(room) == chunk.hash;
}

// One staging file made ready to be written at any place: its folder, the
// file at its length and mode, and which of its chunks hold the right bytes
// already (a file that cannot be read holds none).
Result<std::vector<std::uint8_t>, ClientError> prepare_file(const fs::path& staging, const FileEntry& entry,
                                                            const runtime::CancelFlag& cancel, Buffers& buffers) {
  if (cancel.is_cancelled()) return fail(ClientError::cancelled());
  const fs::path path = join_manifest_path(staging, entry.path);
  std::vector<std::uint8_t> in_place(entry.chunks.size(), 0);
  auto found = sys::path_status(path, sys::FollowLinks::No);
  if (found && found->is_regular()) {
    if (auto file = sys::File::open(path, sys::OpenMode::Read)) {
      const auto buffer = buffers.lend();
      for (std::size_t i = 0; i < entry.chunks.size(); ++i) {
        const core::ChunkRef& chunk = entry.chunks[i];
        if (chunk.offset + chunk.size <= found->size) in_place[i] = holds_chunk(*file, chunk, *buffer);
      }
    }
  } else if (found) {
    TORVANE_TRY_VOID(remove_path(path));  // a folder or a link where the file goes
  }
  TORVANE_TRY_VOID(sys::create_folders(path.parent_path()));
  const mode_t mode = entry.executable ? sys::MODE_EXECUTABLE : sys::MODE_REGULAR;
  TORVANE_TRY(sys::File file, sys::File::open(path, sys::OpenMode::CreateKeep, mode));
  // A file left by an earlier attempt keeps its mode unless told.
  TORVANE_TRY_VOID(file.set_mode(mode));
  TORVANE_TRY_VOID(file.truncate(entry.size));
  TORVANE_TRY_VOID(file.close());
  return in_place;
}

Result<InPlace, ClientError> prepare_files(const fs::path& staging, const std::vector<FileEntry>& files,
                                           const runtime::CancelFlag& cancel, Buffers& buffers) {
  return runtime::parallel_file_pass(
      files, runtime::PassOptions{.rule = runtime::ErrorRule::EarliestInList},
      [&](const FileEntry& entry) { return prepare_file(staging, entry, cancel, buffers); });
}

// The planned chunks that some place still lacks, in plan order.
Result<std::vector<DirectChunk>, ClientError> chunks_to_place(const InstallPlan& plan, const InPlace& in_place,
                                                              const fs::path& cache) {
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<DirectChunk> chunks;
  chunks.reserve(plan.chunks.size());
  for (const ChunkFetch& chunk : plan.chunks) {
    if (index.emplace(chunk.hash, chunks.size()).second) chunks.push_back(DirectChunk{chunk, {}, false});
  }
  for (std::size_t file = 0; file < plan.rebuild.size(); ++file) {
    const FileEntry& entry = plan.rebuild[file];
    for (std::size_t i = 0; i < entry.chunks.size(); ++i) {
      if (in_place[file][i]) continue;
      const auto found = index.find(entry.chunks[i].hash);
      if (found == index.end()) {
        return fail(ClientError::integrity(fmt::format("chunk {} has no source", entry.chunks[i].hash)));
      }
      chunks[found->second].places.push_back(Place{file, entry.chunks[i].offset});
    }
  }
  std::erase_if(chunks, [](const DirectChunk& chunk) { return chunk.places.empty(); });
  for (DirectChunk& chunk : chunks) {
    auto copy = sys::path_status(cache / chunk.chunk.hash);
    chunk.cached = copy && copy->size == std::uint64_t{chunk.chunk.size};
  }
  return chunks;
}

// The bytes of a chunk of the cache, when they are the chunk's.
std::optional<std::span<const std::byte>> read_cached(const fs::path& cache, const ChunkFetch& chunk,
                                                      ReusableBuffer& buffer) {
  auto file = sys::File::open(cache / chunk.hash, sys::OpenMode::Read);
  if (!file) return std::nullopt;
  // One byte more than the chunk shows a file that is too long.
  const std::span<std::byte> room = buffer.room(std::size_t{chunk.size} + 1);
  auto read = file->read_at(0, room);
  if (!read || *read != chunk.size || core::blake3_hex(room.first(*read)) != chunk.hash) return std::nullopt;
  return room.first(*read);
}

class DirectStaging {
 public:
  DirectStaging(const StageJob& job, BuildingReports& building)
      : job_(job), building_(building), staging_(job.dirs.staging()), cache_(job.dirs.chunk_cache()) {}

  asio::awaitable<Result<void, ClientError>> run(DownloadCounters& counters) {
    // Nothing goes into the chunk cache: the need is the files. No staging
    // file is made before the room for them is known to be there.
    TORVANE_CO_TRY_VOID(check_free_space(job_, {}));
    // Named, not a temporary: g++ 12 destroys a capturing lambda that is a
    // temporary inside a co_await expression twice.
    auto prepare = [this] { return prepare_files(staging_, job_.plan.rebuild, job_.cancel, buffers_); };
    TORVANE_CO_TRY(const InPlace in_place, co_await file_work(job_.blocking, std::move(prepare), "stage task panicked"));
    TORVANE_CO_TRY(chunks_, chunks_to_place(job_.plan, in_place, cache_));
    for (std::size_t i = 0; i < chunks_.size(); ++i) by_hash_.emplace(chunks_[i].chunk.hash, i);

    std::vector<ChunkFetch> to_fetch;
    for (const DirectChunk& chunk : chunks_) {
      if (!chunk.cached) to_fetch.push_back(chunk.chunk);
    }
    counters.begin(job_.plan.chunks, to_fetch, job_.sink);

    std::vector<std::size_t> all(chunks_.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::vector<std::size_t> files(job_.plan.rebuild.size());
    for (std::size_t i = 0; i < files.size(); ++i) files[i] = i;
    TORVANE_CO_TRY(const FailedChunks unusable, co_await pass(all, files, false, counters));
    if (unusable.empty()) co_return Result<void, ClientError>();

    // Cached copies that were not what they claimed: downloaded after all.
    std::vector<std::size_t> again;
    std::vector<ChunkFetch> more;
    std::vector<std::uint8_t> waiting(job_.plan.rebuild.size(), 0);
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
      if (!unusable.contains(chunks_[i].chunk.hash)) continue;
      again.push_back(i);
      more.push_back(chunks_[i].chunk);
      for (const Place& place : chunks_[i].places) waiting[place.file] = 1;
    }
    std::vector<std::size_t> rest;
    for (std::size_t file = 0; file < waiting.size(); ++file) {
      if (waiting[file]) rest.push_back(file);
    }
    building_.close();
    counters.extend(more, job_.sink);
    TORVANE_CO_TRY(const FailedChunks still, co_await pass(again, rest, true, counters));
    (void)still;  // every chunk of the second pass was downloaded and verified
    co_return Result<void, ClientError>();
  }

 private:
  // The chunks and files (indexes) of one pass; `fetch_all` downloads even
  // the chunks with a cached copy.
  asio::awaitable<Result<FailedChunks, ClientError>> pass(const std::vector<std::size_t>& chunks,
                                                          const std::vector<std::size_t>& files, bool fetch_all,
                                                          DownloadCounters& counters) {
    PassWork work;
    std::unordered_map<std::size_t, std::size_t> file_slot;
    for (std::size_t slot = 0; slot < files.size(); ++slot) file_slot.emplace(files[slot], slot);
    work.waiting.assign(chunks.size(), {});
    work.waits.assign(files.size(), 0);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const DirectChunk& chunk = chunks_[chunks[i]];
      work.chunks.push_back(PassChunk{chunk.chunk, fetch_all || !chunk.cached});
      std::optional<std::size_t> last;
      for (const Place& place : chunk.places) {
        if (place.file == last) continue;  // places come by file
        last = place.file;
        const std::size_t slot = file_slot.at(place.file);
        work.waiting[i].push_back(slot);
        ++work.waits[slot];
      }
    }
    work.store = [this](const std::string& compressed, const PassChunk& item) { return store(compressed, item); };
    work.build = [this, &files](std::size_t slot) { return finish(files[slot]); };
    const std::function<void()> downloads_done = [this] { building_.open(); };
    co_return co_await run_stage_pass(job_, work, counters, downloads_done);
  }

  // Verifies a chunk and writes it at every place that lacks it.
  Result<Stored, ClientError> store(const std::string& compressed, const PassChunk& item) {
    const DirectChunk& chunk = chunks_[by_hash_.at(item.chunk.hash)];
    const auto decoder = decoders_.lend();
    const auto buffer = buffers_.lend();
    std::span<const std::byte> bytes;
    if (item.fetch) {
      auto decoded = decoder->decode(as_bytes(compressed), chunk.chunk.size, chunk.chunk.hash);
      if (!decoded) return fail(ClientError(std::move(decoded).error()));
      bytes = *decoded;
    } else {
      auto cached = read_cached(cache_, chunk.chunk, *buffer);
      if (!cached) return Stored::Unusable;
      bytes = *cached;
    }
    std::optional<std::size_t> open_for;
    sys::File file;
    for (const Place& place : chunk.places) {
      if (place.file != open_for) {
        if (file.is_open()) TORVANE_TRY_VOID(file.close());
        TORVANE_TRY(file, sys::File::open(target(place.file), sys::OpenMode::ReadWrite));
        open_for = place.file;
      }
      TORVANE_TRY_VOID(file.write_all_at(place.offset, bytes));
    }
    if (file.is_open()) TORVANE_TRY_VOID(file.close());
    return Stored::Yes;
  }

  // The whole file read back and hashed, then flushed: its bytes came as
  // verified chunks, and the file must be the one the manifest names too.
  Result<FailedChunks, ClientError> finish(std::size_t index) {
    if (job_.cancel.is_cancelled()) return fail(ClientError::cancelled());
    const FileEntry& entry = job_.plan.rebuild[index];
    TORVANE_TRY(sys::File file, sys::File::open(target(index), sys::OpenMode::Read));
    const auto buffer = buffers_.lend();
    const std::span<std::byte> room = buffer->room(HASH_READ_BYTES);
    core::ContentHasher hasher;
    for (std::uint64_t offset = 0; offset < entry.size;) {
      const std::uint64_t piece = std::min(entry.size - offset, READ_BACK_PIECE);
      TORVANE_TRY(const bool whole, hash_file_range(file, offset, piece, room, hasher));
      if (!whole) break;  // a short file: its hash tells
      offset += piece;
      building_.count(piece);
    }
    TORVANE_TRY_VOID(file.sync());
    TORVANE_TRY_VOID(file.close());
    const std::string actual = hasher.finish_hex();
    if (actual != entry.hash) {
      return fail(ClientError::integrity(fmt::format("{} rebuilt with hash {}, expected {}", entry.path, actual,
                                                     entry.hash)));
    }
    return FailedChunks{};
  }

  fs::path target(std::size_t file) const { return join_manifest_path(staging_, job_.plan.rebuild[file].path); }

  const StageJob& job_;
  BuildingReports& building_;
  const fs::path staging_;
  const fs::path cache_;
  std::vector<DirectChunk> chunks_;
  std::unordered_map<std::string_view, std::size_t> by_hash_;
  Pool<core::ChunkDecoder> decoders_;
  Buffers buffers_;
};

}  // namespace

bool can_stage_directly(const InstallPlan& plan) { return plan.local_sources.empty(); }

asio::awaitable<Result<void, ClientError>> stage_directly(const StageJob& job, DownloadCounters& counters,
                                                          BuildingReports& building) {
  DirectStaging staging(job, building);
  co_return co_await staging.run(counters);
}

}  // namespace torvane::client::detail
