#pragma once
// Chunks travel and rest as one zstd frame each; decompression accepts a
// frame only when it gives exactly the named size and content hash.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/core/error.hpp"
#include "torvane/sys/mapping.hpp"

struct ZSTD_DCtx_s;

namespace torvane::core {

// One frame of `bytes` at `level` (content size in the header, no checksum).
// zstd cannot fail on a valid level and a buffer of the compress bound, so
// any failure is a broken invariant.
std::vector<std::byte> compress_bytes(std::span<const std::byte> bytes, int level);

// The chunk [offset, offset + size) of a file's shared data (ChunkedFile::data)
// at `level`; the handle is a clone, released on return. A slice outside the
// data is a broken invariant.
std::vector<std::byte> compress_chunk(sys::Mapping data, std::uint64_t offset, std::uint32_t size, int level);

// Verified decompression that keeps its zstd context and output room from
// one chunk to the next, so a stream of chunks costs no allocation and no
// zero-filling once the room has grown to the largest of them. One decoder
// per thread.
//
// Memory follows the bytes that arrived, not the sizes they claim: a frame
// that declares more content than `size` fails before anything is allocated;
// room for a frame's declared size is made up front only when that size is
// exactly `size` and at most MAX_CHUNK_SIZE; any other frame (one without a
// declared size, one that declares less) is decoded in steps whose room
// doubles only as decoded bytes fill it, and stops one byte past `size`.
class ChunkDecoder {
 public:
  ChunkDecoder();
  ~ChunkDecoder();
  ChunkDecoder(const ChunkDecoder&) = delete;
  ChunkDecoder& operator=(const ChunkDecoder&) = delete;

  // The `size` bytes whose content hash is `expected_hash`, valid until the
  // next call; or Decompress / HashMismatch, checked in this order: zstd,
  // then the size, then the hash.
  Result<std::span<const std::byte>, CoreError> decode(std::span<const std::byte> frame, std::uint32_t size,
                                                       std::string_view expected_hash);

  // The output room held now, in bytes.
  std::size_t capacity() const { return capacity_; }

 private:
  Result<std::size_t, CoreError> decode_whole(std::span<const std::byte> frame, std::uint32_t size);
  Result<std::size_t, CoreError> decode_in_steps(std::span<const std::byte> frame, std::uint32_t size);
  // Room for at least `bytes`, keeping the first `keep` bytes held now.
  void reserve(std::size_t bytes, std::size_t keep);

  ZSTD_DCtx_s* ctx_ = nullptr;
  std::byte* room_ = nullptr;
  std::size_t capacity_ = 0;
};

// The `size` bytes whose content hash is `expected_hash`, or Decompress /
// HashMismatch, as ChunkDecoder::decode gives them, in a vector of their own.
Result<std::vector<std::byte>, CoreError> decompress_chunk(std::span<const std::byte> frame, std::uint32_t size,
                                                           std::string_view expected_hash);

}  // namespace torvane::core
