#include "torvane/client/remote/grant.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace torvane::client {
namespace {

std::string encode(std::string_view bytes, int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

TEST(GrantToken, ReadsBothPayloadForms) {
  const std::string object = R"( {"games":{"space":{"beta":"r","alpha":"x"}},"v":[1,{"a":null}],"exp":1700000000} )";
  auto token = encode(object) + ".c2lnbmF0dXJl.more";
  auto grant = read_grant_token(token);
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->token, token);
  EXPECT_EQ(grant->exp, 1700000000u);
  EXPECT_EQ(grant->games, (GrantGames{{"space", {{"alpha", "x"}, {"beta", "r"}}}}));

  auto array = read_grant_token(encode(R"([5,{"g":{"c":"1","c":"2"}}])"));  // no "." at all
  ASSERT_TRUE(array);
  EXPECT_EQ(array->exp, 5u);
  EXPECT_EQ(array->games, (GrantGames{{"g", {{"c", "2"}}}}));
}

TEST(GrantToken, AnyDeviationGrantsNothing) {
  const std::string good = R"({"exp":1,"games":{}})";
  ASSERT_TRUE(read_grant_token(encode(good)));
  const std::string tokens[] = {
      encode(good, sodium_base64_VARIANT_URLSAFE),  // padded
      encode(R"({"exp":1,"games":{"???":{}}})", sodium_base64_VARIANT_ORIGINAL_NO_PADDING),  // has "/"
      encode(R"({"exp":1,"games":{">>>":{}}})", sodium_base64_VARIANT_ORIGINAL_NO_PADDING),  // has "+"
      encode(R"({"games":{}})"),
      encode(R"({"exp":-1,"games":{}})"),
      encode(R"({"exp":1.5,"games":{}})"),
      encode(R"({"exp":18446744073709551616,"games":{}})"),
      encode(R"({"exp":1,"games":{"g":3}})"),
      encode(R"({"exp":1,"games":{"g":{"c":3}}})"),
      encode(R"({"exp":1,"exp":1,"games":{}})"),
      encode(R"({"exp":1,"games":{}} x)"),
      encode(R"([1])"),
      encode(R"([1,{},2])"),
      encode("\xef\xbb\xbf" + good),
      "",
      ".",
  };
  for (const auto& token : tokens) EXPECT_FALSE(read_grant_token(token)) << token;
}

TEST(GrantToken, CoversExactChannelsRegardlessOfExpiry) {
  auto grant = read_grant_token(encode(R"({"exp":0,"games":{"space":{"beta":""}}})"));
  ASSERT_TRUE(grant);
  EXPECT_TRUE(grant->covers("space", "beta"));
  EXPECT_FALSE(grant->covers("space", "Beta"));
  EXPECT_FALSE(grant->covers("space", "alpha"));
  EXPECT_FALSE(grant->covers("other", "beta"));
}

}  // namespace
}  // namespace torvane::client
