#pragma once
// The body of one chunk upload: the chunk's bytes read again from its file,
// checked against the hash the scan gave them, and compressed into one zstd
// frame as the content model's compress_bytes makes it.

#include <cstdint>
#include <string>
#include <string_view>

#include "torvane/base/error_chain.hpp"
#include "torvane/base/result.hpp"
#include "torvane/publisher/scan.hpp"

namespace torvane::publisher {

// One zstd frame of the `size` bytes at `offset` of the file, at `level`.
// A file that now ends before the chunk does, or whose bytes there no longer
// have the hash `hash`, fails the chunk with an error that names the file.
// Blocking and CPU-bound: run it on the blocking pool. A zstd failure is a
// broken invariant. (The pipeline's uploads use the same with contexts kept
// between chunks; the frames are the same.)
Result<std::string, PublisherError> compress_chunk(const BuildFile& file, std::uint64_t offset, std::uint32_t size,
                                                   std::string_view hash, int level);

}  // namespace torvane::publisher
