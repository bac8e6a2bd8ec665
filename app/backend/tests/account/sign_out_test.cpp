/*
 * Checks against a running server that signing out also drops the access grant held by the remote.
 * The test obtains a real grant for a private game, signs out, requests that game's channel
 * pointer and then reads the server's log to see which headers were sent.
 */
#include <gtest/gtest.h>

#include "torvane/backend/account/session.hpp"
#include "torvane/backend/testing/engine_on_server.hpp"
#include "torvane/client/remote/catalogue.hpp"

namespace torvane::backend {
namespace {

using SignOut = test::EngineOnServer;

TEST_F(SignOut, NoGrantHeaderOnTheNextContentRequest) {
  served_.add_game("secret", "private");
  ASSERT_TRUE(served_.catalogue().add_user("ana@example.com", "Ana"));
  ASSERT_TRUE(served_.catalogue().give_access("ana@example.com", "secret", "stable"));
  const std::string token = server_->sign_in("ana@example.com");
  make_launcher({}, Session{server_->base_url(), token, "ana@example.com", "Ana"});
  auto remote = launcher_->current_remote();
  ASSERT_TRUE(run(client::request_access_grant(*remote, token)));
  // Without this check the test could pass simply because there was never a grant to send.
  ASSERT_TRUE(remote->grant_covers("secret", "stable"));

  sign_out_with_message(*launcher_, "Signed out ana@example.com.");
  // The outcome does not matter, as only the request that reaches the log is examined.
  static_cast<void>(run(client::fetch_cached_channel_pointer(*remote, "secret", "stable")));
  const auto logged = server_->log().all();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back().target, "/cdn/channels/secret/stable.json");
  EXPECT_EQ(logged.back().header("x-torvane-grant"), nullptr);
}

}  // namespace
}  // namespace torvane::backend
