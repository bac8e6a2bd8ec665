#include "torvane/core/fastcdc.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <numeric>
#include <vector>

#include "torvane/base/panic.hpp"
#include "torvane/testkit/random_bytes.hpp"

namespace torvane::core {
namespace {

std::uint64_t fnv1a(const std::vector<std::size_t>& lengths) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (std::size_t length : lengths) hash = (hash ^ length) * 0x100000001b3;
  return hash;
}

TEST(FastCdc, TablesHoldThePublishedValues) {
  EXPECT_EQ(GEAR[1], 0x784d68ba91123086u);
  EXPECT_EQ(GEAR[3], 0xeacf8e4e19fdcca7u);
  EXPECT_EQ(GEAR[255], 0xaabd2b2a451504e1u);
  for (std::size_t i = 0; i < GEAR.size(); ++i) ASSERT_EQ(GEAR_LS[i], GEAR[i] << 1);
  for (std::size_t n = 0; n < MASKS.size(); ++n) {
    EXPECT_EQ(std::popcount(MASKS[n]), n < 5 ? 0 : static_cast<int>(n)) << n;
  }
}

// Cut points worked out independently from the rule for the same bytes.
TEST(FastCdc, MatchesIndependentlyComputedCuts) {
  struct Case {
    std::size_t length;
    std::uint64_t seed;
    ChunkSizes sizes;
    std::size_t chunks;
    std::uint64_t lengths_fnv;
  };
  const Case cases[] = {
      {65'536, 1, {64, 256, 1024}, 204, 0x7c61cdc16f82f005},
      {200'000, 2, {1000, 3000, 9000}, 52, 0x8115617748fb2f51},
  };
  for (const Case& c : cases) {
    const auto lengths = FastCdc(c.sizes).cut_all(testkit::pseudo_random(c.length, c.seed));
    EXPECT_EQ(lengths.size(), c.chunks) << c.seed;
    EXPECT_EQ(fnv1a(lengths), c.lengths_fnv) << c.seed;
  }
  const std::vector<std::size_t> publisher = {1080746, 2009055, 1061369, 2098044, 1461120,
                                              356303,  423684,  1602823, 2489773};
  EXPECT_EQ(FastCdc(PUBLISH_CHUNK_SIZES).cut_all(testkit::pseudo_random(12 * 1'048'576 + 5, 3)), publisher);
}

TEST(FastCdc, PublisherSizeBoundaries) {
  const FastCdc cdc(PUBLISH_CHUNK_SIZES);
  // Up to 262,145 bytes no pair of hashed bytes fits; at 262,146 one pair
  // would, but no pair of gear values meets the 21-bit mask on its own.
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    for (std::size_t length : {1ul, 262'144ul, 262'145ul, 262'146ul}) {
      EXPECT_EQ(cdc.cut_all(testkit::pseudo_random(length, seed)), std::vector<std::size_t>{length}) << length;
    }
  }
  const std::vector<std::byte> zeros(10 * 1'048'576, std::byte{0});
  EXPECT_EQ(cdc.cut_all(zeros), (std::vector<std::size_t>{4'194'304, 4'194'304, 2'097'152}));
}

// With a 256-byte average the masks are loose enough to show each outcome
// of the first hashed pair, which sits at positions min_size and min_size + 1.
TEST(FastCdc, FirstHashedPairDecidesTheBoundaryCut) {
  const FastCdc cdc(ChunkSizes{64, 256, 1024});
  struct Case {
    std::uint8_t at64;
    std::uint8_t at65;
    std::vector<std::size_t> lengths;
  };
  const Case cases[] = {
      {248, 0, {64, 2}},   // GEAR_LS[248] alone meets the small mask
      {1, 70, {65, 1}},    // GEAR_LS[1] + GEAR[70] does
      {0, 0, {66}},
  };
  for (const Case& c : cases) {
    std::vector<std::byte> bytes(66, std::byte{0});
    bytes[64] = std::byte{c.at64};
    bytes[65] = std::byte{c.at65};
    EXPECT_EQ(cdc.cut_all(bytes), c.lengths) << int(c.at64) << "," << int(c.at65);
  }
  // The same bytes with one more byte after them: 65 bytes are at most min_size + 1.
  std::vector<std::byte> short_input(65, std::byte{0});
  short_input[64] = std::byte{248};
  EXPECT_EQ(cdc.cut_all(short_input), std::vector<std::size_t>{65});
}

TEST(FastCdc, ChunksStayWithinTheirBounds) {
  const ChunkSizes sizes{1000, 4000, 9000};
  const auto bytes = testkit::pseudo_random(1'000'000, 9);
  const auto lengths = FastCdc(sizes).cut_all(bytes);
  EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), std::size_t{0}), bytes.size());
  for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
    EXPECT_GE(lengths[i], sizes.min_size);
    EXPECT_LE(lengths[i], sizes.max_size);
  }
}

TEST(FastCdc, SizeParametersOutOfBoundsPanic) {
  struct Case {
    ChunkSizes sizes;
    const char* text;
  };
  const Case cases[] = {
      {{63, 256, 1024}, "chunk min_size below 64"},
      {{1'048'577, 256, 1024}, "chunk min_size above 1048576"},
      // the minimum is checked before the average
      {{63, 255, 1024}, "chunk min_size below 64"},
      {{64, 255, 1024}, "chunk avg_size below 256"},
      {{64, 4'194'305, 1024}, "chunk avg_size above 4194304"},
      {{64, 256, 1023}, "chunk max_size below 1024"},
      {{64, 256, 16'777'217}, "chunk max_size above 16777216"},
  };
  for (const Case& c : cases) {
    try {
      FastCdc cdc(c.sizes);
      ADD_FAILURE() << "no panic for " << c.text;
    } catch (const Panic& p) {
      EXPECT_EQ(p.text(), c.text);
    }
  }
  EXPECT_NO_THROW(FastCdc(ChunkSizes{1'048'576, 4'194'304, 16'777'216}));
}

}  // namespace
}  // namespace torvane::core
