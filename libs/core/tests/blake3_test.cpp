// The BLAKE3 build (with its SIMD back-ends) against digests from b3sum.
#include <blake3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string digest_hex(const std::vector<std::uint8_t>& input) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, input.data(), input.size());
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : out) {
    text += HEX[byte >> 4];
    text += HEX[byte & 15];
  }
  return text;
}

struct Case {
  std::size_t length;
  const char* b3sum;  // b3sum of bytes i % 251 for i in [0, length)
};

constexpr Case CASES[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
    {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
    {65537, "7c99f9840a73dfcb6e5bfe4ff6d1558acab7e015640790c26411818bdbe17eca"},
    {1048576, "74cb441fd087764ca9c3694da742ebe30cbeb3060a17009ca81825c7a8d10343"},
};

TEST(Blake3, MatchesB3sum) {
  for (const Case& c : CASES) {
    std::vector<std::uint8_t> input(c.length);
    for (std::size_t i = 0; i < c.length; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
    EXPECT_EQ(digest_hex(input), c.b3sum) << "length " << c.length;
  }
}

}  // namespace
