#include "torvane/base/bytes.hpp"
#include "torvane/client/install/staging.hpp"
#include "torvane/core/compress.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client {


std::optional<ChunkFetch> next_missing_chunk(std::vector<ChunkFetch>::const_iterator& at,
                                             std::vector<ChunkFetch>::const_iterator end,
                                             const std::filesystem::path& chunk_cache) {
  for (; at != end; ++at) {
    auto cached = sys::path_status(chunk_cache / at->hash);
    if (!cached || cached->size != std::uint64_t{at->size}) return *at++;
  }
  return std::nullopt;
}

Result<void, ClientError> store_chunk_task(std::string compressed, const std::string& hash,
                                           std::uint32_t size, const std::filesystem::path& target) {
  core::ChunkDecoder decoder;
  return store_chunk_bytes(decoder, as_bytes(compressed), hash, size, target);
}

Result<void, ClientError> store_chunk_bytes(core::ChunkDecoder& decoder, std::span<const std::byte> compressed,
                                            const std::string& hash, std::uint32_t size,
                                            const std::filesystem::path& target) {
  auto bytes = decoder.decode(compressed, size, hash);
  if (!bytes) return fail(ClientError(std::move(bytes).error()));
  // Not flushed: a cached chunk that an earlier run left is hashed again as
  // it is read, so one that lost its bytes in a power cut is never trusted.
  std::filesystem::path part = target;
  part += ".part";
  TORVANE_TRY_VOID(sys::write_file(part, *bytes, sys::Flush::No));
  TORVANE_TRY_VOID(sys::rename_replace(part, target));
  return {};
}

}  // namespace torvane::client
