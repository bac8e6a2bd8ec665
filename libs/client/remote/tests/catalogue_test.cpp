#include "torvane/client/remote/catalogue.hpp"

#include <gtest/gtest.h>

#include "remote_fixture.hpp"
#include "torvane/client/launcher_version.hpp"

namespace torvane::client {
namespace {

using server::Fault;
using server::Route;

class CatalogueTest : public test::RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    add_game("open-road", {{"stable", false}, {"beta+1", false}});
    add_game("secret-base", {{"stable", true}, {"qa", true}}, "private");
    pointed_ = publish("open-road", "1.0", {{"a.txt", "hello"}});
    publish("open-road", "2.0", {{"a.txt", "beta"}}, "beta+1");
    secret_ = publish("secret-base", "1.0+b5", {{"s.bin", "secret"}});
    publish("secret-base", "0.9", {{"s.bin", "qa"}}, "qa");
    ASSERT_TRUE(catalogue().add_user("ana@example.com", "Ana"));
    ASSERT_TRUE(catalogue().give_access("ana@example.com", "secret-base", "stable"));
    token_ = server_->sign_in("ana@example.com");
    server_->log().clear();
  }

  std::vector<std::string> slugs(const std::vector<GameInfo>& games) {
    std::vector<std::string> out;
    for (const auto& game : games) out.push_back(game.slug);
    return out;
  }

  server::Published pointed_;
  server::Published secret_;
  std::string token_;
};

TEST_F(CatalogueTest, GameListRequestAndCdnBase) {
  server_->set_cdn("  http://127.0.0.1:9/elsewhere// ");
  auto games = run(list_games(*client_, std::nullopt));
  ASSERT_TRUE(games) << games.error().to_string();
  EXPECT_EQ(slugs(*games), (std::vector<std::string>{"open-road"}));
  EXPECT_EQ(client_->cdn_base(), "http://127.0.0.1:9/elsewhere");
  const auto& stable = games->at(0).channels.at("stable");
  EXPECT_EQ(stable.version, "1.0");
  EXPECT_TRUE(stable.playable);

  auto logged = requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].method, "GET");
  EXPECT_EQ(logged[0].target, "/api/games");
  EXPECT_EQ(*logged[0].header("User-Agent"), "torvane-launcher/" + launcher_version() + " (linux)");
  for (const char* absent : {"Origin", "Authorization", "x-torvane-grant", "Content-Type"}) {
    EXPECT_EQ(logged[0].header(absent), nullptr) << absent;
  }

  // An answer without `cdn` returns the client to its default base.
  server_->set_cdn(std::nullopt);
  ASSERT_TRUE(run(list_games(*client_, token_)));
  EXPECT_EQ(client_->cdn_base(), server_->base_url() + "/cdn");
  EXPECT_EQ(*requests().back().header("Authorization"), "Bearer " + token_);
}

TEST_F(CatalogueTest, UnreadableGameListIsADecodeErrorAndChangesNothing) {
  client_->set_cdn("http://127.0.0.1:9/kept");
  server_->faults().push(Route::GameList, Fault::answer(200, R"([[], null, 1])", "application/json"));
  auto games = run(list_games(*client_, std::nullopt));
  ASSERT_FALSE(games);
  const auto* network = games.error().as<ClientError::Network>();
  ASSERT_NE(network, nullptr);
  EXPECT_TRUE(network->error.is_decode());
  EXPECT_EQ(games.error().to_string(), "network: error decoding response body");
  EXPECT_EQ(network->error.causes().at(0), "trailing characters at line 1 column 12");
  EXPECT_EQ(client_->cdn_base(), "http://127.0.0.1:9/kept");

  // The array form with only the games reads, with no `cdn`.
  server_->faults().push(Route::GameList, Fault::answer(200, R"([[]])", "application/json"));
  ASSERT_TRUE(run(list_games(*client_, std::nullopt)));
  EXPECT_EQ(client_->cdn_base(), server_->base_url() + "/cdn");
}

TEST_F(CatalogueTest, AccessGrantSetsGrantAndReplacesTheGameList) {
  auto games = run(request_access_grant(*client_, token_));
  ASSERT_TRUE(games) << games.error().to_string();
  EXPECT_EQ(slugs(*games), (std::vector<std::string>{"open-road", "secret-base"}));
  EXPECT_TRUE(client_->grant_covers("secret-base", "stable"));
  EXPECT_FALSE(client_->grant_covers("secret-base", "qa"));

  auto logged = requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].method, "POST");
  EXPECT_EQ(logged[0].target, "/api/access/grant");
  EXPECT_EQ(*logged[0].header("Origin"), client_->api());
  EXPECT_EQ(*logged[0].header("Authorization"), "Bearer " + token_);
  EXPECT_EQ(logged[0].header("Content-Type"), nullptr);
  EXPECT_EQ(logged[0].body, "");

  // A refusal keeps the earlier grant.
  auto refused = run(request_access_grant(*client_, "not-a-session"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<ClientError::Unauthorized>());
  EXPECT_EQ(refused.error().to_string(), "invalid token");
  EXPECT_TRUE(client_->grant_covers("secret-base", "stable"));

  // An unreadable grant still succeeds, and leaves no grant at all.
  server_->faults().push(Route::AccessGrant,
                         Fault::answer(200, R"({"grant":"%%%","games":[],"cdn":" "})", "application/json"));
  auto garbled = run(request_access_grant(*client_, token_));
  ASSERT_TRUE(garbled) << garbled.error().to_string();
  EXPECT_EQ(client_->current_grant(), nullptr);
  EXPECT_EQ(client_->cdn_base(), server_->base_url() + "/cdn");
}

TEST_F(CatalogueTest, PointerRoutesFollowTheGrant) {
  const std::string secret_hash = secret_.build.platforms.begin()->second.manifest_sha256;
  // Without a grant: the public API and the CDN's channel file, no grant header.
  auto fresh = run(fetch_channel_pointer(*client_, "open-road", "stable"));
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  EXPECT_EQ(fresh->version, "1.0");
  EXPECT_EQ(fresh->platforms.size(), 1u);
  EXPECT_EQ(fresh->platforms.begin()->first, core::NATIVE_PLATFORM);
  auto cached = run(fetch_cached_channel_pointer(*client_, "open-road", "beta+1"));
  ASSERT_TRUE(cached) << cached.error().to_string();
  EXPECT_EQ(cached->version, "2.0");

  ASSERT_TRUE(run(request_access_grant(*client_, token_)));
  server_->log().clear();
  auto covered = run(fetch_channel_pointer(*client_, "secret-base", "stable"));
  ASSERT_TRUE(covered) << covered.error().to_string();
  EXPECT_TRUE(covered->is_private);
  EXPECT_EQ(covered->platforms.begin()->second.manifest_sha256, secret_hash);
  ASSERT_TRUE(run(fetch_cached_channel_pointer(*client_, "secret-base", "stable")));
  // Another channel of a covered game: the public route, still with the header.
  auto uncovered = run(fetch_channel_pointer(*client_, "secret-base", "qa"));
  ASSERT_FALSE(uncovered);
  EXPECT_EQ(uncovered.error().to_string(), "not found: secret-base/qa");

  auto logged = requests();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].target, "/api/private/channels/secret-base/stable?fresh=1");
  EXPECT_EQ(logged[1].target, "/api/private/channels/secret-base/stable");
  EXPECT_EQ(logged[2].target, "/api/games/secret-base/channels/qa");
  for (const auto& request : logged) {
    ASSERT_NE(request.header("x-torvane-grant"), nullptr) << request.target;
    EXPECT_EQ(*request.header("x-torvane-grant"), client_->current_grant()->token);
  }
}

TEST_F(CatalogueTest, PointerPathsArePercentEncoded) {
  ASSERT_TRUE(run(fetch_channel_pointer(*client_, "open-road", "beta+1")));
  ASSERT_FALSE(run(fetch_channel_pointer(*client_, "open-road", "../../api/me?x=1")));
  ASSERT_TRUE(run(fetch_cached_channel_pointer(*client_, "open-road", "beta+1")));
  auto logged = requests();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].target, "/api/games/open-road/channels/beta%2B1");
  EXPECT_EQ(logged[1].target, "/api/games/open-road/channels/..%2F..%2Fapi%2Fme%3Fx%3D1");
  EXPECT_EQ(logged[2].target, "/cdn/channels/open-road/beta%2B1.json");
  for (const auto& request : logged) EXPECT_EQ(request.header("x-torvane-grant"), nullptr);
}

TEST_F(CatalogueTest, CachedLookupBelowAnEmptyCdnBaseNeverLeaves) {
  client_->set_cdn("/");
  EXPECT_EQ(client_->cdn_base(), "");
  auto pointer = run(fetch_cached_channel_pointer(*client_, "open-road", "stable"));
  ASSERT_FALSE(pointer);
  EXPECT_TRUE(pointer.error().is<ClientError::Network>());
  EXPECT_TRUE(requests().empty());
}

TEST_F(CatalogueTest, PointerAnswerThatIsNotAPointer) {
  server_->faults().push(Route::Pointer, Fault::answer(200, "{\"game\":1}", "application/json"));
  server_->faults().push(Route::Pointer, Fault::error(500, "disk on fire"));
  auto garbled = run(fetch_channel_pointer(*client_, "open-road", "stable"));
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().to_string(), "network: error decoding response body");
  EXPECT_EQ(garbled.error().chain().causes().at(0), "invalid type: integer `1`, expected a string at line 1 column 9");
  auto failed = run(fetch_channel_pointer(*client_, "open-road", "stable"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "server error: disk on fire (500 Internal Server Error)");
}

}  // namespace
}  // namespace torvane::client
