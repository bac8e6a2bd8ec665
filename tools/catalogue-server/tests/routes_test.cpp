// The routes whose faults would mislead the client's tests: the grant check
// on the private routes, what the public routes refuse, and the games that
// the grant answer lists.

#include <httplib.h>

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "test_catalogue.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/catalogue_server/testing/served_catalogue.hpp"

namespace torvane::catalogue_server {
namespace {

using test::BETA_CHUNK;
using test::PUBLIC_CHUNK;
using test::SECRET_CHUNK;
// Drives a running catalogue server over HTTP on a local port and compares statuses and JSON
// bodies byte for byte. The fixture starts the server, fills its catalogue and builds a client for
// its port, in that order. Tests get credentials either straight from the server object or through
// the grant and device routes, then send them back in headers. Two kinds are in play: a session
// token from a sign-in, and a grant that opens the private routes. GoogleTest builds a new fixture
// for each test, so a joined channel or a closed session doesn't reach the next one.
const std::string OLD_SECRET_CHUNK(64, 'd');

class RoutesTest : public ::testing::Test {
 protected:
  // The server must run before its port can be read for the client. A failed ASSERT here leaves
  // SetUp at once and GoogleTest then skips the test body, so no test runs with a null `server_`
  // or `client_`.
  void SetUp() override {
    ASSERT_TRUE(served_.start());
    test::fill_test_catalogue(served_.catalogue());
    server_ = &served_.server();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    // Targets go out exactly as the tests spell them. With the client's own encoding on, a raw "+"
    // would be sent as "%2B", and the cases that tell the two apart would test the same thing.
    client_->set_url_encode(false);
  }

  // The result is empty when no answer came back, so tests check it with ASSERT_TRUE before they
  // read through it in a loop or more than once.
  httplib::Result get(const std::string& target, const httplib::Headers& headers = {}) {
    return client_->Get(target.c_str(), headers);
  }
  // Sends an empty JSON object as the body: the routes called through here take their input from
  // the path and the headers. The device sign-in needs fields in its body and so calls `client_`
  // directly.
  httplib::Result post(const std::string& target, const httplib::Headers& headers = {}) {
    return client_->Post(target.c_str(), headers, "{}", "application/json");
  }
  // A session token travels in the Authorization header and a grant in a header of its own, so
  // mixing up the two helpers shows as a 401 rather than as a wrong game list.
  static httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
  static httplib::Headers grant(const std::string& token) { return {{"x-torvane-grant", token}}; }

  // The answer's `games`, with the grant token taken out.
  static std::pair<std::string, std::string> split_grant_answer(const std::string& body) {
    // The token runs from the end of `head` to the next quote, and `end + 2` skips that quote and
    // the comma. For {"grant":"ab.cd","games":[]} the head is 10 characters, the quote is at 15,
    // and the rest from 17 gets its opening brace back: {"games":[]}. EXPECT is used since ASSERT
    // can't stand in a function that returns a value.
    const std::string head = R"({"grant":")";
    EXPECT_TRUE(body.starts_with(head)) << body;
    auto end = body.find('"', head.size());
    return {body.substr(head.size(), end - head.size()), "{" + body.substr(end + 2)};
  }

  // Decodes the part before the first dot without checking what follows it. An undecodable token
  // gives a readable marker, so the failed search in the test prints something useful.
  static std::string payload_of(const std::string& token) {
    auto payload = from_base64url(token.substr(0, token.find('.')));
    return payload ? *payload : "<not base64url>";
  }

  // `served_` owns the server and `server_` merely points into it. Members are destroyed in
  // reverse order, so the client goes before the server it talks to.
  test::ServedCatalogue served_;
  Server* server_ = nullptr;
  std::unique_ptr<httplib::Client> client_;
};

// The key order here is part of the expectation, because the answers are compared as text. `day`
// is the two-digit day in January 2026, such as "02", and fmt writes the flags as true and false.
std::string channel_json(std::string_view name, std::string_view version, int size, std::string_view day,
                         std::string_view access, bool is_private, bool playable, bool can_join) {
  return fmt::format(
      R"("{}":{{"version":"{}","total_size":{},"published_at":"2026-01-{}T00:00:00Z","access":"{}","private":{},"playable":{},"can_join":{}}})",
      name, version, size, day, access, is_private, playable, can_join);
}

// Only the beta flags depend on who asks. Before joining, a signed-in user gets (false, true);
// after joining, (true, false); without a sign-in both are false.
std::string open_road_json(bool beta_playable, bool beta_joinable) {
  return R"({"slug":"open-road","name":"Open Road","visibility":"public","channels":{)" +
         channel_json("beta", "2.0-beta", 20, "02", "open", true, beta_playable, beta_joinable) + "," +
         channel_json("stable", "1.0", 10, "01", "public", false, true, false) + "}}";
}

// No parameters are needed: the one user whose list holds this game can play it. The "+" in its
// version is why the targets below write "%2B".
const std::string SECRET_BASE_JSON =
    R"({"slug":"secret-base","name":"Secret Base","visibility":"private","channels":{)" +
    channel_json("stable", "1.0+b5", 30, "03", "private", true, true, false) + "}}";

// Sends four targets under five sets of headers. A missing, malformed or expired grant gives 401,
// while a valid one that doesn't cover the game gives 403, and the manifest and chunk routes must
// draw that line just as the channel route does.
TEST_F(RoutesTest, PrivateRoutesAnswerByTheGrant) {
  const std::string chunk = fmt::format("/api/private/chunks/{}.zst?game=secret-base&version=1.0%2Bb5", SECRET_CHUNK);
  const std::string targets[] = {
      "/api/private/channels/secret-base/stable?fresh=1",
      "/api/private/channels/secret-base/stable",
      "/api/private/manifests/secret-base/1.0%2Bb5/linux-x86_64.json",
      chunk,
  };
  // Read once, so all the expiry times count from the same second: `now - 1` has already passed
  // and `now + 600` leaves ten minutes for the requests.
  auto now = unix_now();
  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no grant", {}, 401},
      {"not a grant", grant("e30.c2ln"), 401},
      {"expired", grant(server_->grant_for("ana@example.com", now - 1)), 401},
      {"grant without the game", grant(server_->grant_for("bo@example.com", now + 600)), 403},
      {"grant of the game", grant(server_->grant_for("ana@example.com", now + 600)), 200},
  };
  for (const auto& c : cases) {
    for (const auto& target : targets) {
      auto answer = get(target, c.headers);
      ASSERT_TRUE(answer) << target;
      EXPECT_EQ(answer->status, c.status) << c.name << " " << target;
      if (c.status != 200) {
        EXPECT_TRUE(answer->body.starts_with(R"({"error":")")) << answer->body;
      }
    }
  }
}

TEST_F(RoutesTest, PrivateRoutesFindOnlyWhatTheCoveredGameHolds) {
  // An older private version, no longer on any channel.
  test::add_build(served_.catalogue(),
                  Build{"secret-base", "0.9", "2025-12-01T00:00:00Z", true,
                        {"manifests/secret-base/0.9/linux-x86_64.json", "", 30}, {{"linux-x86_64", {}}}},
                  OLD_SECRET_CHUNK, "stable");
  // Puts the channel on 1.0+b5 whatever adding 0.9 did to it, so that 0.9 stays in the game but
  // can be reached only by its version.
  ASSERT_TRUE(served_.catalogue().point_channel("secret-base", "stable", "1.0+b5"));
  // One valid grant serves every request of this test, so a refusal below comes from the target
  // and not from the credential.
  auto headers = grant(server_->grant_for("ana@example.com", unix_now() + 600));
  auto pointer = get("/api/private/channels/secret-base/stable", headers);
  ASSERT_TRUE(pointer);
  // The manifest hash is taken from the catalogue, and it appears twice: the top-level manifest is
  // also that of the single platform.
  EXPECT_EQ(pointer->body,
            fmt::format(R"({{"game":"secret-base","channel":"stable","version":"1.0+b5",)"
                        R"("manifest_key":"manifests/secret-base/1.0+b5/linux-x86_64.json","manifest_sha256":"{}",)"
                        R"("total_size":30,"published_at":"2026-01-03T00:00:00Z","private":true,)"
                        R"("platforms":{{"linux-x86_64":{{"manifest_key":"manifests/secret-base/1.0+b5/linux-x86_64.json",)"
                        R"("manifest_sha256":"{}","total_size":30}}}}}})",
                        server_->catalogue().build("secret-base", "1.0+b5")->own.manifest_sha256,
                        server_->catalogue().build("secret-base", "1.0+b5")->own.manifest_sha256));
  // Leaving out the version is a 400. A chunk the game doesn't hold is a 404, even though the
  // other tests fetch the same chunk elsewhere. A channel name the grant doesn't list is a 403, as
  // the grant is asked before the channel is looked for.
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/api/private/manifests/secret-base/1.0%2Bb5/linux-x86_64.json", 200},
      // Chunks are the game's, whichever of its private builds holds them (a
      // raw "+" in a query is a blank, so that version does not even exist).
      {fmt::format("/api/private/chunks/{}.zst?game=secret-base&version=1.0+b5", SECRET_CHUNK), 200},
      {fmt::format("/api/private/chunks/{}.zst?game=secret-base&version=0.9", OLD_SECRET_CHUNK), 200},
      {fmt::format("/api/private/chunks/{}.zst?game=secret-base&version=1.0%2Bb5", PUBLIC_CHUNK), 404},
      {fmt::format("/api/private/chunks/{}.zst?game=secret-base&version=1.0%2Bb5", BETA_CHUNK), 404},
      {fmt::format("/api/private/chunks/{}.zst?game=secret-base", SECRET_CHUNK), 400},
      {"/api/private/manifests/secret-base/1.0%2Bb5/windows-x86_64.json", 404},
      {"/api/private/manifests/secret-base/1.0%2Bb5.json", 404},
      {"/api/private/channels/secret-base/nightly", 403},
  };
  for (const auto& c : cases) {
    auto answer = get(c.target, headers);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
  }
}

// Private content answers 404 here, not 401 or 403, so a caller can't tell it from content that
// doesn't exist. The parent-folder targets come both plain and percent-encoded, since a check made
// before decoding would miss the second form.
TEST_F(RoutesTest, PublicRoutesServeOnlyPublicContentAndNameNoOtherFile) {
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/api/games/open-road/channels/stable", 200},
      {"/cdn/channels/open-road/stable.json", 200},
      {"/cdn/manifests/open-road/1.0.json", 200},
      {fmt::format("/cdn/chunks/{}.zst", PUBLIC_CHUNK), 200},
      {"/api/games/open-road/channels/beta", 404},
      {"/api/games/secret-base/channels/stable", 404},
      {"/cdn/channels/secret-base/stable.json", 404},
      {"/cdn/manifests/open-road/2.0-beta.json", 404},
      {fmt::format("/cdn/chunks/{}.zst", BETA_CHUNK), 404},
      {fmt::format("/cdn/chunks/{}.zst", SECRET_CHUNK), 404},
      {"/cdn/manifests/../catalogue.json", 404},
      {"/cdn/manifests/%2E%2E/catalogue.json", 404},
      {"/cdn/chunks/", 404},
      {"/cdn/", 404},
  };
  for (const auto& c : cases) {
    auto answer = get(c.target);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
  }
  EXPECT_EQ(get("/cdn/manifests/open-road/1.0.json")->body, "manifest of open-road");
}

TEST_F(RoutesTest, GameListShowsPublicGamesOnly) {
  auto answer = get("/api/games");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, R"({"games":[)" + open_road_json(false, false) + "]}");
  // The "cdn" key is absent until an address is set and then follows the games. The address is
  // just text to compare; the test doesn't connect to it.
  server_->set_cdn("http://127.0.0.1:1/content");
  EXPECT_EQ(get("/api/games")->body,
            R"({"games":[)" + open_road_json(false, false) + R"(],"cdn":"http://127.0.0.1:1/content"})");
}

TEST_F(RoutesTest, GrantAnswerListsTheGamesTheUserMaySee) {
  auto ana = post("/api/access/grant", bearer(server_->sign_in("ana@example.com")));
  ASSERT_TRUE(ana);
  ASSERT_EQ(ana->status, 200);
  auto [ana_grant, ana_games] = split_grant_answer(ana->body);
  EXPECT_EQ(ana_games, R"({"games":[)" + open_road_json(false, true) + "," + SECRET_BASE_JSON + "]}");
  // The three closing braces end the channel map, the game map and the payload itself, so this
  // match also proves that no other game follows. The public game is absent although the answer
  // lists it.
  EXPECT_NE(payload_of(ana_grant).find(R"("games":{"secret-base":{"stable":"play"}}})"), std::string::npos)
      << payload_of(ana_grant);

  auto bo = post("/api/access/grant", bearer(server_->sign_in("bo@example.com")));
  ASSERT_TRUE(bo);
  auto [bo_grant, bo_games] = split_grant_answer(bo->body);
  EXPECT_EQ(bo_games, R"({"games":[)" + open_road_json(false, true) + "]}");
  // A user with no private game still gets a grant, with an empty game map, rather than a refusal.
  EXPECT_NE(payload_of(bo_grant).find(R"("games":{}})"), std::string::npos) << payload_of(bo_grant);
}

TEST_F(RoutesTest, JoiningAChannelAddsItToTheNextGrant) {
  auto token = server_->sign_in("bo@example.com");
  // The three refusals differ: no session is 401, a channel that can't be joined is 403 and an
  // unknown channel is 404.
  EXPECT_EQ(post("/api/games/open-road/channels/beta/join")->status, 401);
  EXPECT_EQ(post("/api/games/open-road/channels/stable/join", bearer(token))->status, 403);
  EXPECT_EQ(post("/api/games/open-road/channels/nightly/join", bearer(token))->status, 404);
  auto joined = post("/api/games/open-road/channels/beta/join", bearer(token));
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->status, 200);
  EXPECT_EQ(joined->body, "{}");

  // The grant is requested after the join because its payload lists the games it was issued for.
  // The new one must then open a chunk that the public CDN route refuses.
  auto answer = post("/api/access/grant", bearer(token));
  ASSERT_TRUE(answer);
  auto [grant_token, games] = split_grant_answer(answer->body);
  EXPECT_EQ(games, R"({"games":[)" + open_road_json(true, false) + "]}");
  auto chunk = get(fmt::format("/api/private/chunks/{}.zst?game=open-road&version=2.0-beta", BETA_CHUNK), grant(grant_token));
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->status, 200);
  EXPECT_EQ(chunk->body, "frame of b");
}

TEST_F(RoutesTest, GrantNeedsALiveSession) {
  EXPECT_EQ(post("/api/access/grant")->status, 401);
  auto token = server_->sign_in("ana@example.com");
  // Signing out ends the session on the server, so the same token that was accepted here is
  // refused on the next request.
  EXPECT_EQ(post("/api/auth/sign-out", bearer(token))->status, 200);
  auto answer = post("/api/access/grant", bearer(token));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
  EXPECT_EQ(answer->body, R"({"error":"invalid token"})");
}

TEST_F(RoutesTest, GrantsLastAsLongAsTheTestSays) {
  auto token = server_->sign_in("ana@example.com");
  server_->set_grant_lifetime(std::chrono::seconds(90));
  auto answer = post("/api/access/grant", bearer(token));
  ASSERT_TRUE(answer);
  auto [grant_token, games] = split_grant_answer(answer->body);
  const std::string payload = payload_of(grant_token);
  const auto exp_at = payload.find(R"("exp":)");
  ASSERT_NE(exp_at, std::string::npos) << payload;
  // `"exp":` is six characters long, and stoull stops at the first character after the digits.
  const std::uint64_t exp = std::stoull(payload.substr(exp_at + 6));
  // The clock is read again after the grant was made, so the lower bound allows one second to
  // pass. A grant made at 1000 expires at 1090; checked at 1001, the bounds are 1090 and 1091.
  EXPECT_GE(exp, unix_now() + 89);
  EXPECT_LE(exp, unix_now() + 90);
}

TEST_F(RoutesTest, DeviceSignInFollowsItsScript) {
  auto begin = client_->Post("/api/auth/device/code", R"({"client_id":"torvane-launcher"})", "application/json");
  ASSERT_TRUE(begin);
  const std::string head = R"({"device_code":")";
  const std::string code = begin->body.substr(head.size(), begin->body.find('"', head.size()) - head.size());
  const std::string poll_body =
      fmt::format(R"({{"client_id":"torvane-launcher","device_code":"{}","grant_type":"{}"}})", code,
                  "urn:ietf:params:oauth:grant-type:device_code");
  // Each poll sends the same body, so the differing answers come from the script's steps, taken in
  // order.
  auto poll = [&] { return client_->Post("/api/auth/device/token", poll_body, "application/json"); };

  // Polls arrive at once, faster than any interval: the script answers, not the pacing.
  server_->accounts().script_polls(
      {DevicePoll::Pending, DevicePoll::SlowDown, DevicePoll::NoToken, DevicePoll::Approve}, "bo@example.com");
  EXPECT_EQ(poll()->body, R"({"error":"authorization_pending","error_description":"authorization_pending"})");
  EXPECT_EQ(poll()->body, R"({"error":"slow_down","error_description":"slow_down"})");
  // A 200 without an access token: a client that takes the status alone as success would go wrong
  // here.
  auto no_token = poll();
  EXPECT_EQ(no_token->status, 200);
  EXPECT_EQ(no_token->body, R"({"token_type":"Bearer"})");
  auto approved = poll();
  ASSERT_EQ(approved->status, 200);
  const std::string token_head = R"({"access_token":")";
  ASSERT_TRUE(approved->body.starts_with(token_head)) << approved->body;
  const std::string token =
      approved->body.substr(token_head.size(), approved->body.find('"', token_head.size()) - token_head.size());
  // Proves that the token belongs to a working session of the account named in the script.
  EXPECT_EQ(get("/api/me", bearer(token))->body, R"({"user":{"email":"bo@example.com","name":"Bo","platform_admin":false},"studios":[]})");
  // The sign-in is over: its code is gone.
  EXPECT_EQ(poll()->body, R"({"error":"invalid_grant","error_description":"unknown device code"})");
}

TEST_F(RoutesTest, AccountWithoutANameHasNoNameKey) {
  ASSERT_TRUE(served_.catalogue().add_user("nameless@example.com", ""));
  auto token = server_->sign_in("nameless@example.com");
  EXPECT_EQ(get("/api/me", bearer(token))->body, R"({"user":{"email":"nameless@example.com","platform_admin":false},"studios":[]})");
  EXPECT_TRUE(server_->accounts().close_session(token));
  EXPECT_EQ(get("/api/me", bearer(token))->status, 401);
  // The game list also answers without a token, but a closed session's token is refused instead of
  // being treated as no sign-in.
  EXPECT_EQ(get("/api/games", bearer(token))->status, 401);
}

}  // namespace
}  // namespace torvane::catalogue_server
