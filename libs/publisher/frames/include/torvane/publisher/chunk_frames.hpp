#pragma once
// Chunks read again from their files and compressed into one zstd frame each,
// as the content model's compress_bytes makes it (the level on default
// settings, the whole chunk in one call), with the zstd contexts and the
// rooms for a chunk and its frame kept from one chunk to the next: a fresh
// context clears tables of tens of megabytes in fresh pages, which costs a
// large share of a compression. Both the studio publisher's uploads and the
// local catalogue server's publish command compress this way.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/error_chain.hpp"
#include "torvane/base/result.hpp"

struct ZSTD_CCtx_s;

namespace torvane::publisher {

// The most memory the compressions of one publish work in and keep for the
// next chunks, by compressor_footprint (at level 12, 15 MB for a chunk of
// 1 MiB, 30 MB for 2 MiB, 59 MB for 4 MiB): one compression per core of a
// large file's chunks, most of them 1 to 2 MiB, within a publish's peak of
// 300 MB.
inline constexpr std::uint64_t COMPRESSION_BUDGET = std::uint64_t{240} << 20;

// The class of a chunk of `size` bytes: the power of two its size rounds up
// to, never below zstd's smallest window (2^10). zstd sizes its tables by
// that power at a given level, so every chunk of a class fits the tables of
// another one of its class and zstd never allocates them again.
int size_class(std::uint32_t size);

// What one compressor of `size_class` at `level` takes from the system once
// used: zstd's tables and the rooms for a chunk and its frame.
std::uint64_t compressor_footprint(int size_class, int level);

// One zstd context with its rooms, for the chunks of its class and smaller at
// one level. The rooms are allocated once, without zero fill. Used by one
// thread at a time.
class ChunkCompressor {
 public:
  ChunkCompressor(int size_class, int level);
  ~ChunkCompressor();
  ChunkCompressor(const ChunkCompressor&) = delete;
  ChunkCompressor& operator=(const ChunkCompressor&) = delete;

  int size_class() const { return size_class_; }
  int level() const { return level_; }

  // One frame of the `size` bytes at `offset` of the file at `path` (a chunk
  // of this compressor's class). A file that now ends before the chunk
  // does, or whose bytes there no longer have the hash `hash`, fails with an
  // error that names the file. The context is set back to its defaults and
  // the level before every frame, whatever it carried. Blocking.
  Result<std::string, PublisherError> compress_chunk(const std::filesystem::path& path, std::uint64_t offset,
                                                     std::uint32_t size, std::string_view hash);

  // One frame of `bytes` (at most this class's size), the same as compress_chunk makes.
  std::string compress(std::span<const std::byte> bytes);

 private:
  // Allocated as zstd's tables are, so freeing a compressor frees all of it.
  struct FreeRoom {
    void operator()(std::byte* room) const;
  };
  using Room = std::unique_ptr<std::byte[], FreeRoom>;
  static Room make_room(std::size_t size);

  int size_class_;
  int level_;
  Room chunk_room_;
  std::size_t frame_capacity_;
  Room frame_room_;
  ZSTD_CCtx_s* context_;
};

// The compressors of one publish, idle and in use, within a memory limit
// (what they hold by compressor_footprint). Not thread-safe: its user keeps
// it on one strand or under one lock.
//
// A chunk takes an idle compressor of its class when there is one. Otherwise
// a new one is made when it fits within the limit beside everything held,
// after freeing idle compressors of smaller classes (largest first) and then
// of the next class up if that makes it fit. Idle compressors of classes
// beyond the next are never freed for a smaller chunk, so a run of small
// files leaves the large chunks' tables in place; the chunks of large files,
// a class or two apart, trade places on the shelf, so that one compression
// per core fits within the limit rather than a few large compressors held
// for every size. When its own does not fit, the chunk borrows an idle
// compressor of the smallest larger class there is (its tables and rooms
// hold the chunk, and its frames are the same). When there is none and
// nothing is in use, a new compressor is made whatever the limit (one
// compression always runs) and freed when it is given back over the limit;
// otherwise the chunk waits for a compressor to come back.
class CompressorShelf {
 public:
  CompressorShelf(int level, std::uint64_t limit);
  ~CompressorShelf();
  CompressorShelf(const CompressorShelf&) = delete;
  CompressorShelf& operator=(const CompressorShelf&) = delete;

  // A compressor for a chunk of `size` bytes; none (with nothing changed)
  // when the chunk has to wait.
  std::unique_ptr<ChunkCompressor> take(std::uint32_t size);
  // A compressor whose compression broke down is freed, not kept; so is one
  // that does not fit beside the others within the limit.
  void give_back(std::unique_ptr<ChunkCompressor> compressor, bool healthy);

  std::uint64_t held() const { return busy_ + idle_; }  // by footprint, in use and idle
  std::size_t idle_count() const;

 private:
  std::uint64_t cost(int size_class) const;
  std::vector<std::unique_ptr<ChunkCompressor>>& idle_of(int size_class);
  std::unique_ptr<ChunkCompressor> take_idle(int size_class);
  void free_idle(int size_class);

  const int level_;
  const std::uint64_t limit_;
  std::uint64_t busy_ = 0;
  std::uint64_t idle_ = 0;
  // Idle compressors by class, index size_class - 10.
  std::vector<std::vector<std::unique_ptr<ChunkCompressor>>> idle_by_class_;
};

}  // namespace torvane::publisher
