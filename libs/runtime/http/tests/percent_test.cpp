#include "torvane/http/url.hpp"

#include <gtest/gtest.h>

namespace torvane::http {
namespace {

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"space-game_1.0~x", "space-game_1.0~x"},
      {"af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262",
       "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {"1.0+build", "1.0%2Bbuild"},
      {"../x", "..%2Fx"},
      {"a b?c#d&e=f%", "a%20b%3Fc%23d%26e%3Df%25"},
      {std::string_view("\x00\x7f\xc3\xa9", 4), "%00%7F%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(PercentEncode, PathKeepsSlashesBetweenEncodedSegments) {
  EXPECT_EQ(percent_encode_path("manifests/game/1.0+b/linux x.json"),
            "manifests/game/1.0%2Bb/linux%20x.json");
  EXPECT_EQ(percent_encode_path("a//b/"), "a//b/");
}

}  // namespace
}  // namespace torvane::http
