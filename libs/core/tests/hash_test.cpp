// blake3_hex against digests that b3sum printed for the same bytes.
#include "torvane/core/hash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace torvane::core {
namespace {

struct HashCase {
  std::size_t length;
  const char* b3sum;  // b3sum of bytes (7i + 3) mod 256 for i in [0, length)
};

// Lengths around the 64-byte block and the 1 KiB chunk of BLAKE3, and large
// inputs that go through the SIMD back-ends.
constexpr HashCase HASH_CASES[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "e1e0e81d6ea39b0cf8b86ffd440921011f57400cbc3f76a8a171906a9b8d7505"},
    {64, "5be24e499b8524251b3c29a2bf64c6311f06d1ed45b6dbd0fc7969ca1d40a8a1"},
    {1023, "b16a55436c00d72a5bbdeae4b0cfb08c88a9cf5aad4de867a4fd0f4526afa8c7"},
    {1024, "e3f027f2c0380f4ee59b4213e5bbfc65e5158b27196bb5ea63453a2cbc47a888"},
    {1025, "afd7cf3dec77579ce5aaab21256350d354ca4caaef56e897405771d6bb4c0c93"},
    {1048576, "61dff3ba1f1c8e82ae9bb4c239deb8efb4eff497ade6721838a90c951ba77beb"},
    {3145735, "77a1ff7d4ec9eee2b3d282fe680d9cfabedb65a44897e1624a96699c3a161d65"},
};

TEST(Blake3Hex, MatchesB3sum) {
  for (const HashCase& c : HASH_CASES) {
    std::vector<std::byte> input(c.length);
    for (std::size_t i = 0; i < c.length; ++i) input[i] = static_cast<std::byte>(i * 7 + 3);
    EXPECT_EQ(blake3_hex(input), c.b3sum) << "length " << c.length;
  }
}

TEST(Blake3Hex, TextAndByteFormsAgree) {
  EXPECT_EQ(blake3_hex(std::string_view("abc")),
            blake3_hex(std::vector<std::byte>{std::byte{'a'}, std::byte{'b'}, std::byte{'c'}}));
}

TEST(ContentHasher, PiecesGiveTheWholeHash) {
  std::vector<std::byte> input(3145735);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::byte>(i * 7 + 3);
  ContentHasher hasher;
  const std::span<const std::byte> all(input);
  hasher.update(all.first(1));
  hasher.update(all.subspan(1, 1'048'576));
  hasher.update(all.subspan(1'048'577));
  EXPECT_EQ(hasher.finish_hex(), HASH_CASES[7].b3sum);
}

}  // namespace
}  // namespace torvane::core
