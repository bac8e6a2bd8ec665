#include "torvane/core/compress.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "torvane/core/hash.hpp"

namespace torvane::core {
namespace {

std::vector<std::byte> sample(std::size_t length) {
  std::vector<std::byte> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::byte>((i / 7) % 13);
  return bytes;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string decompress_error(const std::vector<std::byte>& frame, std::uint32_t size, std::string_view hash) {
  auto result = decompress_chunk(frame, size, hash);
  return result ? "ok" : result.error().to_string();
}

TEST(Compression, RoundTripAtLevel12) {
  const auto bytes = sample(300'000);
  const auto frame = compress_bytes(bytes, 12);
  EXPECT_LT(frame.size(), bytes.size());
  // One frame that names its content size and carries no checksum.
  EXPECT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), bytes.size());
  EXPECT_EQ(std::to_integer<int>(frame[4]) & 0x04, 0) << "content checksum flag of the frame header descriptor";
  EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());

  auto result = decompress_chunk(frame, static_cast<std::uint32_t>(bytes.size()), blake3_hex(bytes));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, bytes);
}

TEST(Compression, EmptyChunk) {
  const auto frame = compress_bytes({}, 12);
  const std::string empty_hash = blake3_hex(std::span<const std::byte>());
  auto result = decompress_chunk(frame, 0, empty_hash);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(result->empty());
}

TEST(Decompression, FailuresInTheirOrder) {
  const auto small = sample(1000);
  const auto small_frame = compress_bytes(small, 12);
  const std::string small_hash = blake3_hex(small);
  const std::vector<std::byte> garbage(64, std::byte{0xab});
  auto truncated = small_frame;
  truncated.resize(truncated.size() - 3);

  struct Case {
    const char* name;
    std::vector<std::byte> frame;
    std::uint32_t size;
    std::string hash;
    std::string expected;
  };
  const Case cases[] = {
      {"too small for the frame", small_frame, 1'048'576, small_hash,
       "decompression failed: expected 1048576 bytes, got 1000"},
      {"content longer than size", small_frame, 999, small_hash,
       "decompression failed: Destination buffer is too small"},
      {"not a frame", garbage, 1000, small_hash,
       "decompression failed: Unknown frame descriptor"},
      {"truncated frame", truncated, 1000, small_hash,
       "decompression failed: Src size is incorrect"},
      {"empty input", {}, 10, small_hash, "decompression failed: expected 10 bytes, got 0"},
      // Size is checked before the hash, even when the hash is wrong too.
      {"size before hash", small_frame, 2000, std::string(64, '0'), "decompression failed: expected 2000 bytes, got 1000"},
      {"upper-case hash never matches", small_frame, 1000, upper(small_hash),
       "hash mismatch: expected " + upper(small_hash) + ", got " + small_hash},
  };
  for (const Case& c : cases) EXPECT_EQ(decompress_error(c.frame, c.size, c.hash), c.expected) << c.name;
}

// A frame without its content size in the header, as a streaming compressor
// may write it.
std::vector<std::byte> frame_without_size(std::span<const std::byte> bytes) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, 0);
  std::vector<std::byte> out(ZSTD_compressBound(bytes.size()));
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
  EXPECT_EQ(ZSTD_compressStream2(ctx, &output, &input, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(ctx);
  out.resize(output.pos);
  return out;
}

// The sizes a manifest and a frame claim never decide how much memory a
// decoder takes: only what the frame really decodes to does.
TEST(Decompression, MemoryFollowsWhatTheFrameDecodesTo) {
  const auto six = sample(6);
  const auto big = sample(3'000'000);
  const auto unsized = frame_without_size(big);
  ASSERT_EQ(ZSTD_getFrameContentSize(unsized.data(), unsized.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  auto cut = unsized;
  cut.resize(cut.size() / 2);
  const std::uint32_t huge = 4'294'967'295u;
  struct Case {
    const char* name;
    std::vector<std::byte> frame;
    std::uint32_t size;
    std::string hash;
    std::string expected;
    std::size_t most_room;
  };
  const Case cases[] = {
      {"6 bytes named 4 GiB", compress_bytes(six, 12), huge, blake3_hex(six),
       "decompression failed: expected 4294967295 bytes, got 6", 1u << 20},
      {"declared larger than named", compress_bytes(big, 3), 1000, blake3_hex(big),
       "decompression failed: Destination buffer is too small", 1u << 20},
      {"no declared size, the right one", unsized, 3'000'000, blake3_hex(big), "ok", 6u << 20},
      {"no declared size, named 4 GiB", unsized, huge, blake3_hex(big),
       "decompression failed: expected 4294967295 bytes, got 3000000", 6u << 20},
      {"no declared size, named too small", unsized, 1'000'000, blake3_hex(big),
       "decompression failed: Destination buffer is too small", 2u << 20},
      {"no declared size, cut short", cut, huge, blake3_hex(big), "decompression failed: Src size is incorrect",
       6u << 20},
  };
  for (const Case& c : cases) {
    ChunkDecoder decoder;
    auto result = decoder.decode(c.frame, c.size, c.hash);
    EXPECT_EQ(result ? "ok" : result.error().to_string(), c.expected) << c.name;
    EXPECT_LE(decoder.capacity(), c.most_room) << c.name;
  }
}

// One decoder for a stream of chunks: each result is the chunk's own bytes,
// whatever the chunk before it was.
TEST(Decompression, ADecoderServesOneChunkAfterAnother) {
  ChunkDecoder decoder;
  const auto large = sample(2'000'000);
  const auto small = sample(700);
  for (const auto* bytes : {&large, &small, &large}) {
    auto result = decoder.decode(compress_bytes(*bytes, 12), static_cast<std::uint32_t>(bytes->size()),
                                 blake3_hex(*bytes));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_TRUE(std::equal(result->begin(), result->end(), bytes->begin(), bytes->end()));
  }
  auto failed = decoder.decode(compress_bytes(small, 12), 700, std::string(64, '0'));
  EXPECT_FALSE(failed);
  auto again = decoder.decode(compress_bytes(small, 12), 700, blake3_hex(small));
  EXPECT_TRUE(again);
}

TEST(Decompression, HashMismatchNamesTheDecodedBytes) {
  const auto bytes = sample(5000);
  auto other = bytes;
  other[4999] ^= std::byte{1};
  const std::string named = blake3_hex(other);
  auto result = decompress_chunk(compress_bytes(bytes, 3), 5000, named);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::hash_mismatch(named, blake3_hex(bytes)));
}

}  // namespace
}  // namespace torvane::core
