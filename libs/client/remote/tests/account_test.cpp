#include "torvane/client/remote/account.hpp"

#include <gtest/gtest.h>

#include "remote_fixture.hpp"

namespace torvane::client {
namespace {

using server::Fault;
using server::Route;

class AccountTest : public test::RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    ASSERT_TRUE(catalogue().add_user("ana@example.com", "Ana"));
    server::DeviceSettings device;
    device.interval = std::chrono::seconds(0);
    server_->accounts().set_device_settings(device);
    server_->log().clear();
  }
};

TEST_F(AccountTest, DeviceSignInFromCodeToAccount) {
  auto code = run(request_device_code(*client_));
  ASSERT_TRUE(code) << code.error().to_string();
  EXPECT_FALSE(code->user_code.empty());
  EXPECT_NE(code->verification_uri_complete.find(code->user_code), std::string::npos);

  auto pending = run(poll_device_token(*client_, code->device_code));
  ASSERT_TRUE(pending) << pending.error().to_string();
  EXPECT_TRUE(pending->is<DeviceTokenPoll::Pending>());

  ASSERT_TRUE(server_->accounts().approve(code->user_code, "ana@example.com"));
  auto token = run(poll_device_token(*client_, code->device_code));
  ASSERT_TRUE(token) << token.error().to_string();
  ASSERT_TRUE(token->is<DeviceTokenPoll::Token>());
  const auto access = std::get<DeviceTokenPoll::Token>(token->outcome).access_token;

  auto account = run(fetch_account(*client_, access));
  ASSERT_TRUE(account) << account.error().to_string();
  EXPECT_EQ(account->email, "ana@example.com");
  EXPECT_EQ(account->name, "Ana");

  auto logged = requests();
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0].method, "POST");
  EXPECT_EQ(logged[0].target, "/api/auth/device/code");
  EXPECT_EQ(logged[0].body, R"({"client_id":"torvane-launcher"})");
  EXPECT_EQ(*logged[0].header("Content-Type"), "application/json");
  EXPECT_EQ(*logged[0].header("Origin"), client_->api());
  EXPECT_EQ(logged[0].header("Authorization"), nullptr);
  EXPECT_EQ(logged[1].target, "/api/auth/device/token");
  EXPECT_EQ(logged[1].body, R"({"client_id":"torvane-launcher","device_code":")" + code->device_code +
                                R"(","grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
  EXPECT_EQ(logged[3].method, "GET");
  EXPECT_EQ(logged[3].target, "/api/me");
  EXPECT_EQ(*logged[3].header("Authorization"), "Bearer " + access);
  EXPECT_EQ(logged[3].header("Origin"), nullptr);
  EXPECT_EQ(logged[3].body, "");
}

TEST_F(AccountTest, AnswersThatDoNotRead) {
  server_->faults().push(Route::DeviceCode,
                         Fault::answer(200, R"({"device_code":"d","user_code":"u","verification_uri_complete":"v","interval":2.5,"expires_in":1})",
                                       "application/json"));
  auto code = run(request_device_code(*client_));
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().to_string(), "network: error decoding response body");

  const std::string token = server_->sign_in("ana@example.com");
  struct Case {
    std::string body;
    std::string email, name;
  };
  const Case cases[] = {
      {R"({"user":{"email":"e@x"}})", "e@x", ""},
      {R"({"user":"ana"})", "", ""},
      {R"({"user":{"email":1,"name":"N"}})", "", "N"},
      {R"([])", "", ""},
  };
  for (const auto& c : cases) {
    server_->faults().push(Route::Account, Fault::answer(200, c.body, "application/json"));
    auto account = run(fetch_account(*client_, token));
    ASSERT_TRUE(account) << c.body;
    EXPECT_EQ(account->email, c.email) << c.body;
    EXPECT_EQ(account->name, c.name) << c.body;
  }
  server_->faults().push(Route::Account, Fault::answer(200, "<html>", "text/html"));
  auto broken = run(fetch_account(*client_, token));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().as<ClientError::Network>()->error.is_decode());
}

TEST_F(AccountTest, SignOutAndJoin) {
  const std::string token = server_->sign_in("ana@example.com");
  add_game("open-road", {{"stable", false}});
  ASSERT_TRUE(catalogue().add_channel("open-road", server::Channel{"beta", "open", true, true, ""}));
  server_->log().clear();

  ASSERT_TRUE(run(request_join_channel(*client_, token, "open-road", "beta")));
  auto missing = run(request_join_channel(*client_, token, "no-such-game", "beta"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: branch");
  ASSERT_TRUE(run(request_sign_out(*client_, token)));
  auto after = run(fetch_account(*client_, token));
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is<ClientError::Unauthorized>());

  auto logged = requests();
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0].target, "/api/games/open-road/channels/beta/join");
  EXPECT_EQ(logged[0].body, "{}");
  EXPECT_EQ(*logged[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(*logged[0].header("Content-Type"), "application/json");
  EXPECT_EQ(logged[2].target, "/api/auth/sign-out");
  EXPECT_EQ(logged[2].body, "{}");
}

TEST_F(AccountTest, BadTokenFailsBeforeAnythingIsSent) {
  auto refused = run(request_sign_out(*client_, "tok\nen"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<ClientError::Network>());
  EXPECT_TRUE(requests().empty());

  // Bytes from 0x80 up are valid in a header value: the request goes out.
  auto sent = run(request_sign_out(*client_, "t\xc3\xa9"));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().is<ClientError::Unauthorized>());
  EXPECT_EQ(requests().size(), 1u);
}

}  // namespace
}  // namespace torvane::client
