// Chunk frames through the verified decoder, one decoder kept across inputs
// as a download keeps it. The first byte picks the use, the next four are the
// expected size (little endian), the rest is the frame, or the content.
//   even: any frame with a hash it cannot have fails, and the decoder's room
//         stays within the largest chunk (a manifest never names a larger
//         chunk, so the size is taken modulo that limit plus one).
//   odd:  the content, compressed as the publisher does, decodes back to
//         itself under its own size and hash.
// Memory beyond that is held by libFuzzer's -malloc_limit_mb and -rss_limit_mb.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <span>
#include <string>
#include <variant>

#include "torvane/core/compress.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/core/validate.hpp"

namespace {

using namespace torvane;
using namespace torvane::core;

void require(bool holds) {
  if (!holds) std::abort();
}

ChunkDecoder& decoder() {
  static ChunkDecoder kept;
  return kept;
}

// No content hashes to this: it is not even hex.
constexpr std::string_view IMPOSSIBLE_HASH = "not a hash";

void decode_any_frame(std::span<const std::byte> frame, std::uint32_t size) {
  const auto decoded = decoder().decode(frame, size, IMPOSSIBLE_HASH);
  require(!decoded);
  const bool known = std::holds_alternative<CoreError::Decompress>(decoded.error().kind()) ||
                     std::holds_alternative<CoreError::HashMismatch>(decoded.error().kind());
  require(known);
  require(decoder().capacity() <= std::size_t{MAX_CHUNK_SIZE} + 1);
}

void round_trip(std::span<const std::byte> content, int level) {
  const std::vector<std::byte> frame = compress_bytes(content, level);
  const auto size = static_cast<std::uint32_t>(content.size());
  const auto decoded = decoder().decode(frame, size, blake3_hex(content));
  require(decoded && decoded->size() == content.size() &&
          std::equal(decoded->begin(), decoded->end(), content.begin()));
  // One byte short, or one too many, never passes.
  require(!decoder().decode(frame, size + 1, blake3_hex(content)));
  if (size > 0) require(!decoder().decode(frame, size - 1, blake3_hex(content)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint32_t claimed = std::uint32_t{data[1]} | std::uint32_t{data[2]} << 8 |
                                std::uint32_t{data[3]} << 16 | std::uint32_t{data[4]} << 24;
  const auto rest = std::as_bytes(std::span(data + 5, size - 5));
  if (data[0] % 2 == 0) {
    decode_any_frame(rest, claimed % (MAX_CHUNK_SIZE + 1));
  } else {
    round_trip(rest, static_cast<int>(claimed % 20) + 1);
  }
  return 0;
}
