#include "direct_staging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// What a planned path of the staging folder holds before the stage writes:
// nothing (the usual case), a file left by an earlier attempt, some of whose
// chunks may be in place already, or something else, which goes.
struct StagingFile {
  enum class Kind { None, File, Other } kind = Kind::None;
  std::uint64_t held = 0;              // the room it takes, which the stage gets back
  std::vector<std::uint8_t> in_place;  // for each chunk, whether its bytes are at its place
};

using Buffers = Pool<ReusableBuffer>;

mode_t mode_of(const FileEntry& entry) { return entry.executable ? sys::MODE_EXECUTABLE : sys::MODE_REGULAR; }

// A file that is one chunk: once that chunk is at its place, verified by its
// hash, the file is its manifest entry, and reading it back proves nothing.
bool is_one_chunk(const FileEntry& entry) {
  return entry.chunks.size() == 1 && entry.chunks[0].offset == 0 && entry.chunks[0].size == entry.size &&
         entry.chunks[0].hash == entry.hash;
}

bool holds_chunk(const sys::File& file, const core::ChunkRef& chunk, ReusableBuffer& buffer) {
  const std::span<std::byte> room = buffer.room(chunk.size);
  auto read = file.read_at(chunk.offset, room);
  return read && *read == chunk.size && core::blake3_hex(room) == chunk.hash;
}

// Looks, and changes nothing: no staging file is made before the room for
// them is known to be there.
Result<StagingFile, ClientError> look_at_file(const fs::path& staging, const FileEntry& entry,
                                              const runtime::CancelFlag& cancel, Buffers& buffers) {
  if (cancel.is_cancelled()) return fail(ClientError::cancelled());
  StagingFile found;
  found.in_place.assign(entry.chunks.size(), 0);
  const fs::path path = join_manifest_path(staging, entry.path);
  auto status = sys::path_status(path, sys::FollowLinks::No);
  if (!status) return found;
  if (!status->is_regular()) {
    found.kind = StagingFile::Kind::Other;
    return found;
  }
  found.kind = StagingFile::Kind::File;
  found.held = reusable_room(*status);
  if (auto file = sys::File::open(path, sys::OpenMode::Read)) {
    const auto buffer = buffers.lend();
    for (std::size_t i = 0; i < entry.chunks.size(); ++i) {
      const core::ChunkRef& chunk = entry.chunks[i];
      if (chunk.offset + chunk.size <= status->size) found.in_place[i] = holds_chunk(*file, chunk, *buffer);
    }
  }
  return found;
}

// An empty staging folder, as a first attempt finds it, is told by one look
// at the folder rather than one at each path.
Result<std::vector<StagingFile>, ClientError> look_at_files(const fs::path& staging, const std::vector<FileEntry>& files,
                                                            const runtime::CancelFlag& cancel, Buffers& buffers) {
  auto entries = sys::list_folder(staging);
  if (entries && entries->empty()) {
    std::vector<StagingFile> none(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) none[i].in_place.assign(files[i].chunks.size(), 0);
    return none;
  }
  return runtime::parallel_file_pass(
      files, runtime::PassOptions{.rule = runtime::ErrorRule::EarliestInList},
      [&](const FileEntry& entry) { return look_at_file(staging, entry, cancel, buffers); });
}

// What stands in a file's way goes, and a file left by an earlier attempt
// gets its mode and length; a file that is not there yet is made by its
// first write.
Result<void, ClientError> ready_file(const fs::path& staging, const FileEntry& entry, const StagingFile& found,
                                     const runtime::CancelFlag& cancel) {
  if (cancel.is_cancelled()) return fail(ClientError::cancelled());
  const fs::path path = join_manifest_path(staging, entry.path);
  if (found.kind == StagingFile::Kind::Other) TORVANE_TRY_VOID(remove_path(path));
  if (found.kind != StagingFile::Kind::File) return {};
  TORVANE_TRY(sys::File file, sys::File::open(path, sys::OpenMode::CreateKeep, mode_of(entry)));
  // A file left by an earlier attempt keeps its mode unless told.
  TORVANE_TRY_VOID(file.set_mode(mode_of(entry)));
  TORVANE_TRY_VOID(file.truncate(entry.size));
  TORVANE_TRY_VOID(file.close());
  return {};
}

// Every folder of the plan's files made, each once, after what stood in the
// files' way is gone.
Result<void, ClientError> ready_files(const fs::path& staging, const std::vector<FileEntry>& files,
                                      const std::vector<StagingFile>& found, const runtime::CancelFlag& cancel) {
  const bool any_found = std::any_of(found.begin(), found.end(),
                                     [](const StagingFile& file) { return file.kind != StagingFile::Kind::None; });
  if (any_found) {
    // Indices in a vector: clang does not take libstdc++'s iota view of
    // sizes for a range.
    std::vector<std::size_t> indices(files.size());
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    TORVANE_TRY_VOID(runtime::parallel_file_pass(
        indices, runtime::PassOptions{.rule = runtime::ErrorRule::EarliestInList},
        [&](std::size_t i) { return ready_file(staging, files[i], found[i], cancel); }));
  }
  // The folder part of each manifest path, each once: comparing thousands of
  // whole paths component by component took longer than making the folders.
  std::vector<std::string_view> folders;
  folders.reserve(files.size());
  for (const FileEntry& entry : files) {
    const std::string_view path = entry.path;
    const std::size_t slash = path.rfind('/');
    folders.push_back(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string_view folder : folders) {
    TORVANE_TRY_VOID(sys::create_folders(folder.empty() ? staging : join_manifest_path(staging, folder)));
  }
  return {};
}

// The planned chunks that some place still lacks, in plan order.
Result<std::vector<DirectChunk>, ClientError> chunks_to_place(const InstallPlan& plan,
                                                              const std::vector<StagingFile>& found,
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
      if (found[file].in_place[i]) continue;
      const auto at = index.find(entry.chunks[i].hash);
      if (at == index.end()) {
        return fail(ClientError::integrity(fmt::format("chunk {} has no source", entry.chunks[i].hash)));
      }
      chunks[at->second].places.push_back(Place{file, entry.chunks[i].offset});
    }
  }
  std::erase_if(chunks, [](const DirectChunk& chunk) { return chunk.places.empty(); });
  // One look at the cache, which a first install finds empty, then one at
  // each copy it holds.
  auto cached = sys::list_folder(cache);
  if (!cached) return chunks;
  std::unordered_set<std::string_view> names;
  for (const sys::FolderEntry& entry : *cached) names.insert(entry.name);
  for (DirectChunk& chunk : chunks) {
    if (!names.contains(chunk.chunk.hash)) continue;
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
    // Named, not a temporary: g++ 12 destroys a capturing lambda that is a
    // temporary inside a co_await expression twice.
    auto look = [this] { return look_at_files(staging_, job_.plan.rebuild, job_.cancel, buffers_); };
    TORVANE_CO_TRY(const std::vector<StagingFile> found,
                   co_await file_work(job_.blocking, std::move(look), "stage task panicked"));
    // Nothing goes into the chunk cache: the need is the files.
    std::uint64_t held = 0;
    for (const StagingFile& file : found) held += file.held;
    TORVANE_CO_TRY_VOID(check_free_space(job_, {}, held));
    auto ready = [this, &found] { return ready_files(staging_, job_.plan.rebuild, found, job_.cancel); };
    TORVANE_CO_TRY_VOID(co_await file_work(job_.blocking, std::move(ready), "stage task panicked"));
    TORVANE_CO_TRY(chunks_, chunks_to_place(job_.plan, found, cache_));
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
    for (const std::size_t file : files) work.build_bytes.push_back(job_.plan.rebuild[file].size);
    work.store = [this](const std::string& compressed, const PassChunk& item) { return store(compressed, item); };
    work.built_by_stores = [this, &files](std::size_t slot) { return built_by_stores(files[slot]); };
    work.build = [this, &files](std::size_t slot) { return finish(files[slot]); };
    const std::function<void()> downloads_done = [this] { building_.open(); };
    co_return co_await run_stage_pass(job_, work, counters, downloads_done);
  }

  // Verifies a chunk and writes it at every place that lacks it; a file that
  // does not exist yet is made by its first write. Each write starts on its
  // way to the disk at once: the stage flushes them all before it records
  // the files as staged.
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
    auto done_with_file = [&file]() -> Result<void, ClientError> {
      if (!file.is_open()) return {};
      TORVANE_TRY_VOID(file.start_writeback());
      TORVANE_TRY_VOID(file.close());
      return {};
    };
    for (const Place& place : chunk.places) {
      if (place.file != open_for) {
        TORVANE_TRY_VOID(done_with_file());
        const FileEntry& entry = job_.plan.rebuild[place.file];
        TORVANE_TRY(file, sys::File::open(target(place.file), sys::OpenMode::CreateKeep, mode_of(entry)));
        open_for = place.file;
      }
      TORVANE_TRY_VOID(file.write_all_at(place.offset, bytes));
    }
    TORVANE_TRY_VOID(done_with_file());
    return Stored::Yes;
  }

  // Every chunk of the file is at its place, verified: a one-chunk file is
  // then its entry and is only counted as built.
  bool built_by_stores(std::size_t index) const {
    const FileEntry& entry = job_.plan.rebuild[index];
    if (!is_one_chunk(entry)) return false;
    building_.count(entry.size);
    return true;
  }

  // Any other file is read back whole and hashed, since it must be the file
  // the manifest names too.
  Result<FailedChunks, ClientError> finish(std::size_t index) {
    if (job_.cancel.is_cancelled()) return fail(ClientError::cancelled());
    const FileEntry& entry = job_.plan.rebuild[index];
    // A file of no chunks has had no write to make it.
    const sys::OpenMode mode = entry.chunks.empty() ? sys::OpenMode::CreateKeep : sys::OpenMode::Read;
    TORVANE_TRY(sys::File file, sys::File::open(target(index), mode, mode_of(entry)));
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
