#include "torvane/publisher/chunk_frames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvane/core/compress.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/testkit/random_bytes.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::publisher {
namespace {

std::string text_bytes(std::size_t size, unsigned seed) {
  std::string text;
  while (text.size() < size) text += "line " + std::to_string(seed++ * 7919 % 100'003) + " of the log\n";
  text.resize(size);
  return text;
}

std::span<const std::byte> as_bytes(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

std::string reference_frame(std::span<const std::byte> bytes, int level) {
  const auto frame = core::compress_bytes(bytes, level);
  return std::string(reinterpret_cast<const char*>(frame.data()), frame.size());
}

TEST(SizeClass, RoundsUpToAPowerOfTwoFromZstdsSmallestWindow) {
  EXPECT_EQ(size_class(1), 10);
  EXPECT_EQ(size_class(1024), 10);
  EXPECT_EQ(size_class(1025), 11);
  EXPECT_EQ(size_class(1 << 20), 20);
  EXPECT_EQ(size_class((1 << 20) + 1), 21);
  EXPECT_EQ(size_class(4 << 20), 22);
  EXPECT_EQ(size_class(0xffffffffu), 32);
}

// One compressor per class, used again and again in a mixed order, makes
// exactly the frames a fresh context makes: nothing of an earlier chunk
// carries over, nor the size of the tables it was made for.
TEST(ChunkCompressor, ReusedFramesAreTheContentModelsFrames) {
  const int level = 12;
  std::vector<std::string> inputs;
  for (std::size_t size : {1u, 900u, 1025u, 70'000u, 65'536u, 300'000u, 262'145u, 1u << 20}) {
    inputs.push_back(text_bytes(size, static_cast<unsigned>(size)));
    const auto random = testkit::pseudo_random(size, size);
    inputs.emplace_back(reinterpret_cast<const char*>(random.data()), random.size());
  }
  std::vector<std::unique_ptr<ChunkCompressor>> by_class(33);
  for (int round = 0; round < 2; ++round) {
    for (const std::string& input : inputs) {
      const int wanted = size_class(static_cast<std::uint32_t>(input.size()));
      auto& compressor = by_class[static_cast<std::size_t>(wanted)];
      if (!compressor) compressor = std::make_unique<ChunkCompressor>(wanted, level);
      EXPECT_EQ(compressor->compress(as_bytes(input)), reference_frame(as_bytes(input), level)) << input.size();
    }
  }
  // A compressor of a larger class, as a chunk borrows it, makes them too.
  ChunkCompressor larger(size_class(4 << 20), level);
  for (const std::string& input : inputs) {
    EXPECT_EQ(larger.compress(as_bytes(input)), reference_frame(as_bytes(input), level)) << input.size();
  }
  ChunkCompressor other_level(size_class(70'000), 3);
  EXPECT_EQ(other_level.compress(as_bytes(inputs[6])), reference_frame(as_bytes(inputs[6]), 3));
}

TEST(ChunkCompressor, ReadsTheChunkFromItsFileAndRefusesAChangedFile) {
  testkit::TempFolder folder;
  const auto path = folder.path() / "data.bin";
  const std::string bytes = text_bytes(50'000, 3);
  testkit::write_file(path, bytes);
  const std::string chunk = bytes.substr(10'000, 20'000);
  const std::string hash = core::blake3_hex(as_bytes(chunk));
  ChunkCompressor compressor(size_class(20'000), 12);

  auto frame = compressor.compress_chunk(path, 10'000, 20'000, hash);
  ASSERT_TRUE(frame) << frame.error().full();
  EXPECT_EQ(*frame, reference_frame(as_bytes(chunk), 12));

  struct Case {
    std::uint64_t offset;
    std::string hash;
    std::string why;
  };
  for (const Case& c : {Case{40'000, hash, "it is shorter than when it was scanned"},
                        Case{10'001, hash, "its bytes no longer match the scan"}}) {
    auto refused = compressor.compress_chunk(path, c.offset, 20'000, c.hash);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), path.string() + " changed while it was being published: " + c.why);
  }
  auto missing = compressor.compress_chunk(folder.path() / "gone.bin", 0, 20'000, hash);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().full().find("open " + (folder.path() / "gone.bin").string()), std::string::npos);
  // The failures left the compressor as good as new.
  EXPECT_EQ(*compressor.compress_chunk(path, 10'000, 20'000, hash), reference_frame(as_bytes(chunk), 12));
}

constexpr int LEVEL = 12;
constexpr std::uint32_t LARGE = 4 << 20;
constexpr std::uint32_t HALF = 2 << 20;  // the class below LARGE's
constexpr std::uint32_t MEDIUM = 1 << 20;
constexpr std::uint32_t SMALL = 9'000;
std::uint64_t cost(std::uint32_t size) { return compressor_footprint(size_class(size), LEVEL); }

TEST(CompressorShelf, AChunkTakesAnIdleCompressorOfItsClass) {
  CompressorShelf shelf(LEVEL, 4 * cost(LARGE));
  auto first = shelf.take(LARGE - 5);
  ASSERT_TRUE(first);
  const ChunkCompressor* kept = first.get();
  shelf.give_back(std::move(first), true);
  auto again = shelf.take(LARGE / 2 + 1);
  EXPECT_EQ(again.get(), kept);
  EXPECT_EQ(shelf.held(), cost(LARGE));
  // A compression that broke down leaves nothing behind.
  shelf.give_back(std::move(again), false);
  EXPECT_EQ(shelf.held(), 0u);
  EXPECT_EQ(shelf.idle_count(), 0u);
}

// Room for one large compressor and one medium: a small chunk that does not
// fit beside them borrows the smallest idle one of a larger class, and gives
// it back to its own class; it never frees a larger one's tables.
TEST(CompressorShelf, ASmallChunkBorrowsAnIdleLargerCompressorAndNeverFreesIt) {
  CompressorShelf shelf(LEVEL, cost(LARGE) + cost(MEDIUM));
  auto large = shelf.take(LARGE);
  const ChunkCompressor* large_one = large.get();
  shelf.give_back(std::move(large), true);
  auto medium = shelf.take(MEDIUM);
  ASSERT_TRUE(medium);
  const ChunkCompressor* medium_one = medium.get();
  auto small = shelf.take(SMALL);
  ASSERT_EQ(small.get(), large_one) << "no room for its own beside the medium in use: the idle large one serves it";
  EXPECT_FALSE(shelf.take(SMALL)) << "nothing idle and no room: wait";
  shelf.give_back(std::move(small), true);
  shelf.give_back(std::move(medium), true);
  EXPECT_EQ(shelf.held(), cost(LARGE) + cost(MEDIUM)) << "nothing freed, nothing made";
  EXPECT_EQ(shelf.idle_count(), 2u);
  small = shelf.take(SMALL);
  EXPECT_EQ(small.get(), medium_one) << "the smallest larger class first";
  EXPECT_EQ(shelf.take(LARGE).get(), large_one) << "the large one is back in its own class";
}

// The budget is full of idle compressors of the largest class while one is
// in use: smaller chunks take the idle ones at once, as many as there are.
TEST(CompressorShelf, ABudgetFullOfIdleLargeCompressorsServesSmallerChunksWithoutWaiting) {
  CompressorShelf shelf(LEVEL, 3 * cost(LARGE));
  std::vector<std::unique_ptr<ChunkCompressor>> large;
  for (int i = 0; i < 3; ++i) large.push_back(shelf.take(LARGE));
  shelf.give_back(std::move(large[1]), true);
  shelf.give_back(std::move(large[2]), true);
  auto first = shelf.take(MEDIUM);
  auto second = shelf.take(SMALL);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size_class(), size_class(LARGE));
  EXPECT_EQ(second->size_class(), size_class(LARGE));
  EXPECT_EQ(shelf.held(), 3 * cost(LARGE));
  EXPECT_FALSE(shelf.take(MEDIUM)) << "all three in use and no room: wait";
}

// A large file's chunks, a class apart, trade places: an idle compressor of
// the next class up goes so that two of the smaller class fit where one
// larger one sat idle. Two classes apart, the idle one is borrowed instead.
TEST(CompressorShelf, AChunkFreesAnIdleCompressorOfTheNextClassUpToMakeItsOwn) {
  CompressorShelf shelf(LEVEL, cost(LARGE) + cost(HALF));
  auto large = shelf.take(LARGE);
  auto half = shelf.take(HALF);
  ASSERT_TRUE(large && half);
  shelf.give_back(std::move(large), true);
  auto other = shelf.take(HALF);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->size_class(), size_class(HALF));
  EXPECT_EQ(shelf.held(), 2 * cost(HALF));
  EXPECT_EQ(shelf.idle_count(), 0u);

  CompressorShelf apart(LEVEL, cost(LARGE) + cost(MEDIUM));
  large = apart.take(LARGE);
  auto medium = apart.take(MEDIUM);
  ASSERT_TRUE(large && medium);
  const ChunkCompressor* large_one = large.get();
  apart.give_back(std::move(large), true);
  EXPECT_EQ(apart.take(MEDIUM).get(), large_one);
}

TEST(CompressorShelf, ALargerChunkFreesSmallerIdleOnesToFitOrWaits) {
  CompressorShelf shelf(LEVEL, cost(LARGE) + cost(MEDIUM));
  auto a = shelf.take(MEDIUM);
  auto b = shelf.take(MEDIUM);
  ASSERT_TRUE(a && b);
  auto large = shelf.take(LARGE);
  EXPECT_FALSE(large) << "no room beside the two in use: wait";
  shelf.give_back(std::move(a), true);
  shelf.give_back(std::move(b), true);
  large = shelf.take(LARGE);
  ASSERT_TRUE(large);
  EXPECT_EQ(shelf.held(), cost(LARGE) + cost(MEDIUM)) << "one idle medium one freed, the other kept";
  EXPECT_EQ(shelf.idle_count(), 1u);
}

}  // namespace
}  // namespace torvane::publisher
