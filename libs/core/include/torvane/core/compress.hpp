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

namespace torvane::core {

// One frame of `bytes` at `level` (content size in the header, no checksum).
// zstd cannot fail on a valid level and a buffer of the compress bound, so
// any failure is a broken invariant.
std::vector<std::byte> compress_bytes(std::span<const std::byte> bytes, int level);

// The chunk [offset, offset + size) of a file's shared data (ChunkedFile::data)
// at `level`; the handle is a clone, released on return. A slice outside the
// data is a broken invariant.
std::vector<std::byte> compress_chunk(sys::Mapping data, std::uint64_t offset, std::uint32_t size, int level);

// The `size` bytes whose content hash is `expected_hash`, or Decompress /
// HashMismatch. Checked in this order: zstd, then the size, then the hash.
Result<std::vector<std::byte>, CoreError> decompress_chunk(std::span<const std::byte> frame, std::uint32_t size,
                                                           std::string_view expected_hash);

}  // namespace torvane::core
