#include "torvane/http/request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "torvane/http/url.hpp"

namespace torvane::http {
namespace {

TEST(Url, ParsesOnlyAbsoluteHttpAddresses) {
  struct Case {
    std::string text;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/api/games", true, "127.0.0.1", 8080},
      {"https://Example.COM/x?y=1", true, "example.com", 443},
      {"http://example.com", true, "example.com", 80},
      {"example.com/api", false, "", 0},          // no scheme is guessed
      {"/channels/a/b.json", false, "", 0},       // an empty CDN base leaves only a path
      {"", false, "", 0},
      {"ftp://example.com/file", false, "", 0},
      {"http://", false, "", 0},
      {"http://exa mple.com/", false, "", 0},
      {"http://example.com/a\nb", false, "", 0},
      {"http://example.com:99999/", false, "", 0},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_EQ(url.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_TRUE(url.error().is_build()) << c.text;
      continue;
    }
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
  }
}

TEST(Url, ResolvesRedirectTargetsAndComparesOrigins) {
  auto base = Url::parse("http://a.test:8000/one/two?q=1");
  ASSERT_TRUE(base);
  auto relative = Url::resolve(*base, "../three");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->text(), "http://a.test:8000/three");
  EXPECT_TRUE(relative->same_origin(*base));
  for (const char* other : {"https://a.test:8000/", "http://b.test:8000/", "http://a.test:8001/"}) {
    auto target = Url::resolve(*base, other);
    ASSERT_TRUE(target) << other;
    EXPECT_FALSE(target->same_origin(*base)) << other;
  }
  EXPECT_TRUE(Url::parse("http://a.test/")->same_origin(*Url::parse("http://A.test:80/x")));
  // A parsed path keeps its dot segments; a redirect's target is resolved without them.
  auto dotted = Url::parse("http://a.test/games/../private/./x");
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->text(), "http://a.test/games/../private/./x");
  EXPECT_EQ(Url::resolve(*dotted, "../y")->text(), "http://a.test/y");
  EXPECT_EQ(Url::resolve(*base, "/a/./b/../c")->text(), "http://a.test:8000/a/c");
  auto bad = Url::resolve(*base, "mailto:someone@a.test");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Redirect);
}

TEST(Request, RefusesControlBytesInHeaderValues) {
  struct Case {
    std::string value;
    bool ok;
  };
  const Case cases[] = {
      {"Bearer abc", true},   {"tab\there", true}, {"caf\xc3\xa9 \x80\xff", true}, {"", true},
      {"line\nfeed", false},  {"cr\rhere", false}, {std::string("nul\0x", 5), false},
      {"del\x7f", false},     {"\x1f", false},
  };
  for (const auto& c : cases) {
    auto request = Request::get("http://127.0.0.1/").header("X-Value", c.value);
    EXPECT_EQ(!request.failed(), c.ok) << c.value;
    if (request.failed()) {
      EXPECT_TRUE(request.error()->is_build());
      // The value may be a secret: the error names the header, never the value.
      EXPECT_EQ(request.error()->full().find(c.value), std::string::npos);
    }
  }
  EXPECT_TRUE(Request::get("http://127.0.0.1/").header("Bad Name", "x").failed());
}

TEST(Request, FirstFaultSticksAndLaterStepsLeaveIt) {
  auto request = Request::post("not a url").header("Authorization", "x\ny").body("{}");
  ASSERT_TRUE(request.failed());
  EXPECT_EQ(request.error()->causes().at(0).rfind("invalid URL", 0), 0u) << request.error()->full();
}

TEST(Request, DescribeNeverShowsSensitiveValues) {
  auto request = Request::get("http://127.0.0.1/x")
                     .bearer_auth("secret-token")
                     .header("x-torvane-grant", "grant-token", Sensitive::Yes)
                     .header("Accept", "application/json");
  std::string text = request.describe();
  EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
  EXPECT_EQ(text.find("grant-token"), std::string::npos) << text;
  EXPECT_NE(text.find("Accept: application/json"), std::string::npos) << text;
  EXPECT_TRUE(request.headers().at(0).sensitive);
}

}  // namespace
}  // namespace torvane::http
