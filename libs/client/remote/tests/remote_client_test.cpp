#include "torvane/client/remote/remote_client.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>

#include "torvane/runtime/runtime.hpp"

namespace torvane::client {
namespace {

std::string grant_token(std::string_view payload) {
  std::string out(sodium_base64_ENCODED_LEN(payload.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.size() - 1);
  return out + ".sig";
}

class RemoteClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<RemoteClient> build(std::string_view api) { return build_remote_client(runtime_.io_executor(), api); }
  runtime::Runtime runtime_;
};

TEST_F(RemoteClientTest, AddressesLoseTrailingSlashesOnly) {
  auto client = build("http://127.0.0.1:8080///");
  EXPECT_EQ(client->api(), "http://127.0.0.1:8080");
  EXPECT_EQ(client->cdn_base(), "http://127.0.0.1:8080/cdn");
  EXPECT_EQ(build(" http://h/a ")->api(), " http://h/a ");
  EXPECT_EQ(client->current_grant(), nullptr);
}

TEST_F(RemoteClientTest, SetCdnTrimsWhiteSpaceThenSlashes) {
  auto client = build("http://api");
  struct Case {
    std::optional<std::string_view> in;
    std::string stored;
  };
  const Case cases[] = {
      {"  http://cdn.example/base/ ", "http://cdn.example/base"},
      {"\t\xc2\xa0http://cdn//\xe3\x80\x80\n", "http://cdn"},  // no-break and ideographic spaces
      {"http://cdn/ x ", "http://cdn/ x"},
      {"/", ""},
      {" /// ", ""},
      {"   ", "http://api/cdn"},
      {"", "http://api/cdn"},
      {std::nullopt, "http://api/cdn"},
  };
  for (const auto& c : cases) {
    client->set_cdn("http://before");
    client->set_cdn(c.in);
    EXPECT_EQ(client->cdn_base(), c.stored) << c.in.value_or("<none>");
  }
}

TEST_F(RemoteClientTest, GrantIsReplacedWholeAndHeaderFollowsIt) {
  auto client = build("http://api");
  const auto token = grant_token(R"({"exp":1,"games":{"space":{"beta":"x"}}})");
  client->set_grant(token);
  auto held = client->current_grant();
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(client->grant_covers("space", "beta"));
  auto request = client->with_grant_header(http::Request::get("http://api/x"));
  ASSERT_EQ(request.headers().size(), 1u);
  EXPECT_EQ(request.headers()[0].name, GRANT_HEADER);
  EXPECT_EQ(request.headers()[0].value, token);
  EXPECT_TRUE(request.headers()[0].sensitive);

  client->set_grant(grant_token(R"({"exp":-1,"games":{}})"));  // unreadable: the old grant goes too
  EXPECT_EQ(client->current_grant(), nullptr);
  EXPECT_FALSE(client->grant_covers("space", "beta"));
  EXPECT_TRUE(held->covers("space", "beta")) << "a handle stays valid for its holder";

  client->set_grant(token);
  client->set_grant(std::nullopt);
  EXPECT_TRUE(client->with_grant_header(http::Request::get("http://api/x")).headers().empty());
}

TEST_F(RemoteClientTest, GrantIsRefusedOnlyOverHttpBehindAnHttpsApi) {
  struct Case {
    std::string_view api;
    std::string_view address;
    bool with_grant;
    bool refused;
  };
  const Case cases[] = {
      {"https://api", "http://cdn/chunks/x.zst", true, true},
      {"HTTPS://api", "HTTP://cdn/chunks/x.zst", true, true},
      {"https://api", "https://cdn/chunks/x.zst", true, false},
      {"https://api", "http://cdn/chunks/x.zst", false, false},
      {"http://api", "http://cdn/chunks/x.zst", true, false},
  };
  const auto token = grant_token(R"({"exp":1,"games":{}})");
  for (const Case& c : cases) {
    auto client = build(c.api);
    if (c.with_grant) client->set_grant(token);
    auto refusal = client->grant_refusal(client->with_grant_header(http::Request::get(c.address)));
    EXPECT_EQ(refusal.has_value(), c.refused) << c.api << " " << c.address << " " << c.with_grant;
    if (refusal) {
      EXPECT_TRUE(refusal->is_connect());
    }
  }
}

TEST_F(RemoteClientTest, ThrottleIsReadFromTheEnvironmentWhenBuilt) {
  ::setenv("TORVANE_THROTTLE_BPS", "+1000", 1);
  auto throttled = build("http://api");
  ::setenv("TORVANE_THROTTLE_BPS", "1e3", 1);
  auto malformed = build("http://api");
  ::unsetenv("TORVANE_THROTTLE_BPS");
  auto unset = build("http://api");
  ASSERT_NE(throttled->throttle(), nullptr);
  EXPECT_EQ(throttled->throttle()->bytes_per_second(), 1000u);
  EXPECT_EQ(malformed->throttle(), nullptr);
  EXPECT_EQ(unset->throttle(), nullptr);
}

}  // namespace
}  // namespace torvane::client
