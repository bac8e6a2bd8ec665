#pragma once
// Hashing a file's bytes as they are read, a buffer's worth at a time: a
// buffer of HASH_READ_BYTES, kept from file to file, is still in the cache
// when its bytes are hashed, and is never zero-filled.

#include <cstddef>
#include <cstdint>
#include <span>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/sys/file.hpp"

namespace torvane::client::detail {

inline constexpr std::size_t HASH_READ_BYTES = 128 * 1024;

// Reads the `size` bytes at `offset` through `room` and hashes what was
// read; false when the file ended first.
Result<bool, ClientError> hash_file_range(const sys::File& file, std::uint64_t offset, std::uint64_t size,
                                          std::span<std::byte> room, core::ContentHasher& hasher);

}  // namespace torvane::client::detail
