#include "torvane/client/remote/digest.hpp"

#include <gtest/gtest.h>

namespace torvane::client {
namespace {

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DecodeBase64url, StrictAlphabetAndEndings) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"", std::string()},
      {"YQ", std::string("a")},
      {"YWI", std::string("ab")},
      {"YWJj", std::string("abc")},
      {"-_8", std::string("\xfb\xff")},
      {"YQ==", std::nullopt},       // padding
      {"+/8", std::nullopt},        // standard alphabet
      {"YW Jj", std::nullopt},      // white space
      {"YWJjZ", std::nullopt},      // a single character in the last group
      {"YR", std::nullopt},         // unused bits not zero
      {"YWJj\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64url(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace torvane::client
