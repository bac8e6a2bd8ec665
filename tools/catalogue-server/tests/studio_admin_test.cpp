// Running a studio as the studio screens do: who may do what (by role and by
// API token), invite links, owners, the activity log, a private game made
// public, members' access to the studio's games, and a restart.

#include <httplib.h>

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "torvane/base/bytes.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/catalogue_server/testing/served_catalogue.hpp"
#include "torvane/core/compress.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/json/value.hpp"

namespace torvane::catalogue_server {
namespace {

// Plays a small studio through the HTTP routes: signed-in members of each role, an outsider and
// API tokens send requests, and their statuses and JSON answers are compared. SetUp builds the
// games, the channels and the sessions, and `call` carries the requests, with `make_token` and
// `invite_path` using it as the owner. Time comes from `test_now`, a global that the catalogue
// reads through `test_clock`; tests move it forward to age tokens and invites. After a restart the
// clock must be set again before anything that depends on time.
constexpr std::int64_t START = 1'767'225'600;  // 2026-01-01T00:00:00Z
// Global because the catalogue is given a plain function as its clock. It outlives each fixture,
// so SetUp puts it back to START; otherwise a test that moved it by two days would shift the dates
// of the next.
std::int64_t test_now = START;
std::int64_t test_clock() { return test_now; }

// Status 0 stands for no answer at all. A lost connection then fails the status comparison instead
// of being read through an empty result.
struct Answer {
  int status = 0;
  std::string body;
};

// One studio with an owner, an admin, a developer and a tester, and an account outside it. It
// holds two public games, g and h, and a private one, p; only g starts with a version.
class StudioAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.start());
    // The clock is set before any game or member is added, so their records carry START, as the
    // expected "joined_at" values show.
    test_now = START;
    served_.catalogue().set_clock(test_clock);
    served_.add_game("g");
    served_.add_game("h");
    served_.add_game("p", "private", "Pale");
    for (const char* game : {"g", "h", "p"}) served_.give_to_studio(game);
    // beta begins empty and unprotected, while stable gets 1.0 and is protected below. Moving a
    // version to one or the other therefore differs just by the protection.
    Channel beta{"beta", "public", false, false, ""};
    ASSERT_TRUE(served_.catalogue().add_channel("g", beta));
    served_.publish("g", "1.0", {{"game.bin", "one"}});
    owner_ = served_.sign_in_member("studio", "owner@example.com", StudioRole::Owner);
    // Made in the owner's name, so the owner has to be a member by now. It turns on the protection
    // of stable that the permission table and the studio record rely on.
    ASSERT_TRUE(served_.catalogue().set_branch_settings(Actor{"owner@example.com"}, "g", "stable", {}, true));
    admin_ = served_.sign_in_member("studio", "admin@example.com", StudioRole::Admin);
    developer_ = served_.sign_in_member("studio", "dev@example.com", StudioRole::Developer);
    tester_ = served_.sign_in_member("studio", "tester@example.com", StudioRole::Tester);
    // Has an account and a live session but no role in the studio, so refusals to this user are
    // 403 and not 401.
    ASSERT_TRUE(served_.catalogue().add_user("outsider@example.com", "Outsider"));
    outsider_ = served_.server().sign_in("outsider@example.com");
  }

  // `headers` is taken by value, so the Authorization header added here doesn't reach the caller's
  // copy. An empty token sends no such header at all, which is how tests ask as nobody.
  Answer call(const std::string& method, const std::string& target, const std::string& token,
              const std::string& body = "", httplib::Headers headers = {}) {
    // The port is read anew for each request, so calls keep working after a test restarts the
    // server.
    httplib::Client client("127.0.0.1", served_.server().port());
    client.set_url_encode(false);
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    // A method other than the four named is sent as DELETE. GET and DELETE leave `body` out.
    auto result = method == "GET"     ? client.Get(target, headers)
                  : method == "POST"  ? client.Post(target, headers, body, "application/json")
                  : method == "PUT"   ? client.Put(target, headers, body, "application/json")
                  : method == "PATCH" ? client.Patch(target, headers, body, "application/json")
                                      : client.Delete(target, headers);
    if (!result) return {};
    return {result->status, result->body};
  }

  // The value of a new API token of the studio.
  std::string make_token(const std::string& body) {
    // Tokens are created by the owner. A missing value gives an empty string, which `call` would
    // send as no credential, so the status check here is what points at the real failure.
    auto made = call("POST", "/api/studios/studio/tokens", owner_, body);
    EXPECT_EQ(made.status, 200) << made.body;
    auto value = json::parse<json::Value>(made.body);
    if (!value || !value->find("token") || !value->find("token")->as_string()) return {};
    return *value->find("token")->as_string();
  }

  // The link's path below the server.
  std::string invite_path(const std::string& body) {
    // Also made by the owner. The base address is cut off because `call` adds host and port
    // itself: a link of the base address plus "/join/studio/abc" comes back as "/join/studio/abc".
    auto made = call("POST", "/api/studios/studio/invites", owner_, body);
    EXPECT_EQ(made.status, 200) << made.body;
    auto value = json::parse<json::Value>(made.body);
    if (!value || !value->find("url") || !value->find("url")->as_string()) return {};
    const std::string& url = *value->find("url")->as_string();
    EXPECT_TRUE(url.starts_with(served_.base_url() + "/join/studio/")) << url;
    return url.substr(served_.base_url().size());
  }

  test::ServedCatalogue served_;
  // These are session tokens, not addresses; routes that name a member take the address in the
  // body.
  std::string owner_, admin_, developer_, tester_, outsider_;
};

TEST_F(StudioAdminTest, EveryRoleAndTokenMayDoWhatItsPermissionsSayAndNothingMore) {
  // A platform admin who isn't a member of the studio: the table lets this user see the studio's
  // record but not change its games.
  ASSERT_TRUE(served_.catalogue().add_user("root@example.com", "Root"));
  ASSERT_TRUE(served_.catalogue().set_platform_admin("root@example.com", true));
  const std::string platform_admin = served_.server().sign_in("root@example.com");
  // One permission for each token, so the table shows what each grants alone. An empty game list
  // covers the studio's games, whereas the last token lists h and is refused on g even with its
  // permission.
  const std::string publish = make_token(R"({"name":"publish","permissions":["game.publish"],"games":[]})");
  const std::string upload = make_token(R"({"name":"upload","permissions":["build.upload"],"games":[]})");
  const std::string manage = make_token(R"({"name":"manage","permissions":["game.manage"],"games":[]})");
  const std::string protect = make_token(R"({"name":"protect","permissions":["channel.protected"],"games":[]})");
  const std::string other_game = make_token(R"({"name":"other","permissions":["channel.protected"],"games":["h"]})");
  // The order fixes the meaning of the status columns, and a failure prints the index: 0 is the
  // owner, 6 the publish token, 10 the token for h.
  const std::vector<std::string> actors{owner_,  admin_, developer_, tester_, outsider_, platform_admin,
                                        publish, upload, manage,     protect, other_game};
  // Each row needs eleven statuses, one per actor. Read by columns, "build.upload" can ask for
  // missing chunks, "game.publish" can also move beta, and "channel.protected" can also move
  // stable. "game.manage" does none of these. On the PATCH route for beta the field decides:
  // "protected" needs "channel.protected" and "access" needs "game.manage".
  const struct {
    std::string method, target, body;
    std::vector<int> statuses;  // per actor, in the order above
  } rows[] = {
      {"GET", "/api/studios/studio", "", {200, 200, 200, 200, 403, 200, 200, 200, 200, 200, 200}},
      {"GET", "/api/games/g/versions", "", {200, 200, 200, 200, 403, 403, 200, 200, 200, 200, 403}},
      {"POST",
       "/api/games/g/chunks/missing",
       R"({"hashes":[]})",
       {200, 200, 200, 403, 403, 403, 200, 200, 403, 200, 403}},
      {"PUT",
       "/api/games/g/channels/beta",
       R"({"version":"1.0"})",
       {200, 200, 200, 403, 403, 403, 200, 403, 403, 200, 403}},
      {"PUT",
       "/api/games/g/channels/stable",
       R"({"version":"1.0"})",
       {200, 200, 403, 403, 403, 403, 403, 403, 403, 200, 403}},
      {"PATCH",
       "/api/games/g/channels/beta",
       R"({"protected":false})",
       {200, 200, 403, 403, 403, 403, 403, 403, 403, 200, 403}},
      {"PATCH",
       "/api/games/g/channels/beta",
       R"({"access":"public"})",
       {200, 200, 403, 403, 403, 403, 403, 403, 200, 403, 403}},
      {"PATCH", "/api/games/g", R"({"visibility":"public"})", {200, 200, 403, 403, 403, 403, 403, 403, 200, 403, 403}},
      {"GET", "/api/studios/studio/tokens", "", {200, 200, 403, 403, 403, 403, 403, 403, 403, 403, 403}},
      {"GET", "/api/studios/studio/invites", "", {200, 200, 403, 403, 403, 403, 403, 403, 403, 403, 403}},
      {"GET", "/api/studios/studio/audit?limit=100", "", {200, 200, 403, 403, 403, 403, 403, 403, 403, 403, 403}},
  };
  // Permitted requests really run, so they ask for values that suit every later one: beta gets 1.0
  // from the first actor and keeps it, and the other changes repeat what is already set.
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < actors.size(); ++i) {
      auto answer = call(row.method, row.target, actors[i], row.body);
      EXPECT_EQ(answer.status, row.statuses[i])
          << row.method << " " << row.target << " by actor " << i << ": " << answer.body;
    }
  }
  // The message names the protection as the reason, since the same developer may release to beta.
  EXPECT_EQ(call("PUT", "/api/games/g/channels/stable", developer_, R"({"version":"1.0"})").body,
            R"({"error":"stable is protected. Only owners and admins can release to it."})");
  EXPECT_EQ(call("GET", "/api/studios/studio/tokens", tester_).body, R"({"error":"a tester can't see API tokens"})");
  // A token the server doesn't know is a 401, unlike a known one without the permission, which is
  // a 403.
  EXPECT_EQ(call("POST", "/api/games/h/chunks/missing", "tvn_unknown", R"({"hashes":[]})").status, 401);
}

TEST_F(StudioAdminTest, TheStudioRecordAndTheProfileHaveTheFieldsThePageReads) {
  auto studio = call("GET", "/api/studios/studio", developer_);
  // "your_role" is the role of whoever asks. Members stand in the order SetUp signed them in,
  // owner before admin, and not by address. The private game's channel reads "restricted" although
  // no line here set it, and a channel without a version has an empty string, not null.
  EXPECT_EQ(
      studio.body,
      R"({"slug":"studio","name":"studio","your_role":"developer","games":[)"
      R"({"slug":"g","name":"g","visibility":"public","channels":[)"
      R"({"name":"beta","version":"","access":"public","protected":false},)"
      R"({"name":"stable","version":"1.0","access":"public","protected":true}]},)"
      R"({"slug":"h","name":"h","visibility":"public","channels":[)"
      R"({"name":"stable","version":"","access":"public","protected":false}]},)"
      R"({"slug":"p","name":"Pale","visibility":"private","channels":[)"
      R"({"name":"stable","version":"","access":"restricted","protected":false}]}],"members":[)"
      R"({"email":"owner@example.com","name":"owner@example.com","role":"owner","joined_at":"2026-01-01T00:00:00Z"},)"
      R"({"email":"admin@example.com","name":"admin@example.com","role":"admin","joined_at":"2026-01-01T00:00:00Z"},)"
      R"({"email":"dev@example.com","name":"dev@example.com","role":"developer","joined_at":"2026-01-01T00:00:00Z"},)"
      R"({"email":"tester@example.com","name":"tester@example.com","role":"tester","joined_at":"2026-01-01T00:00:00Z"}]})");
  EXPECT_EQ(call("GET", "/api/me", developer_).body,
            R"({"user":{"email":"dev@example.com","name":"dev@example.com","platform_admin":false},)"
            R"("studios":[{"slug":"studio","name":"studio"}]})");
  auto versions = call("GET", "/api/games/g/versions", tester_);
  // The comparison stops at the opening quote of "created_at", which leaves the time itself open.
  EXPECT_TRUE(versions.body.starts_with(R"({"versions":[{"version":"1.0","draft":false,"created_at":")"))
      << versions.body;
}

TEST_F(StudioAdminTest, OnlyPlatformAdminsCreateStudiosAndTheOwnerMustBeKnown) {
  // The outsider becomes the platform admin, while `owner_` is not one: owning a studio gives no
  // right to create another.
  ASSERT_TRUE(served_.catalogue().set_platform_admin("outsider@example.com", true));
  // Each case has one thing wrong: the caller, the short name, a name of blanks, an unknown owner,
  // or a short name in use. The last is a conflict, 409, and not a bad request.
  const struct {
    std::string token, body;
    int status;
    std::string answer;
  } cases[] = {
      {owner_, R"({"slug":"north","name":"North"})", 403, R"({"error":"only platform admins can create studios"})"},
      {outsider_, R"({"slug":"North","name":"North"})", 400,
       R"({"error":"a short name is 1 to 64 lower-case letters, digits and dashes, not starting with a dash"})"},
      {outsider_, R"({"slug":"north","name":"  "})", 400, R"({"error":"a studio needs a name"})"},
      {outsider_, R"({"slug":"north","name":"North","owner":"nobody@example.com"})", 400,
       R"({"error":"nobody@example.com has not signed in to Torvane yet"})"},
      {outsider_, R"({"slug":"studio","name":"Again"})", 409, R"({"error":"the short name studio is taken"})"},
  };
  for (const auto& c : cases) {
    auto answer = call("POST", "/api/studios", c.token, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  // "north" is still free, which shows that the refused cases above left no studio behind. The
  // name loses its outer blanks, and "your_role" is null because the creator doesn't become a
  // member when someone else is named as owner.
  auto made = call("POST", "/api/studios", outsider_, R"({"slug":"north","name":" North ","owner":"dev@example.com"})");
  EXPECT_EQ(made.status, 200) << made.body;
  EXPECT_TRUE(made.body.starts_with(R"({"slug":"north","name":"North","your_role":null,"games":[],"members":[)"
                                    R"({"email":"dev@example.com","name":"dev@example.com","role":"owner")"))
      << made.body;
  // Studios are listed by short name here: north comes first although the developer joined it
  // later.
  EXPECT_EQ(call("GET", "/api/me", developer_).body,
            R"({"user":{"email":"dev@example.com","name":"dev@example.com","platform_admin":false},)"
            R"("studios":[{"slug":"north","name":"North"},{"slug":"studio","name":"studio"}]})");
}

TEST_F(StudioAdminTest, AnInviteLinkIsRefusedOnceUsedUpOrExpired) {
  // A single use, taken by the outsider on the next line. The second account exists to try the
  // same link afterwards.
  const std::string once = invite_path(R"({"role":"developer","max_uses":1,"expires_days":7})");
  EXPECT_EQ(call("POST", once, outsider_).body, R"({"slug":"studio","name":"studio"})");
  ASSERT_TRUE(served_.catalogue().add_user("late@example.com", "Late"));
  const std::string late = served_.server().sign_in("late@example.com");
  auto used_up = call("POST", once, late);
  EXPECT_EQ(used_up.status, 410);
  EXPECT_EQ(used_up.body, R"({"error":"this invite link has been used up"})");
  // The link's role took effect for the session that was already open, with no new sign-in.
  EXPECT_EQ(call("GET", "/api/games/g/versions", outsider_).status, 200);  // a developer now

  const std::string unlimited = invite_path(R"({"role":"tester","max_uses":0,"expires_days":1})");
  // The id is 2 because the first link had 1, and the used-up link is no longer listed. A
  // "max_uses" of 0 sets no limit. One day after START gives the expiry of 2 January.
  EXPECT_EQ(call("GET", "/api/studios/studio/invites", admin_).body,
            R"({"invites":[{"id":2,"role":"tester","uses":0,"max_uses":0,"expires_at":"2026-01-02T00:00:00Z",)"
            R"("created_by":"owner@example.com"}]})");
  // Two days on, it is 3 January, a day past the expiry.
  test_now += 2 * 24 * 60 * 60;
  auto expired = call("POST", unlimited, late);
  EXPECT_EQ(expired.status, 410);
  EXPECT_EQ(expired.body, R"({"error":"this invite link has expired"})");
  // An expired link leaves the list but still answers 410 when used, while a code that was never
  // issued gets 404.
  EXPECT_EQ(call("GET", "/api/studios/studio/invites", admin_).body, R"({"invites":[]})");
  EXPECT_EQ(call("POST", "/join/studio/forged", late).status, 404);
  // This link is made after the clock moved, so the expiry above doesn't touch it. The body gives
  // neither uses nor days, and both may be left out.
  EXPECT_EQ(call("POST", invite_path(R"({"role":"owner"})"), late).status, 200);  // an owner may invite owners
  auto by_admin = call("POST", "/api/studios/studio/invites", admin_, R"({"role":"owner"})");
  EXPECT_EQ(by_admin.body, R"({"error":"an admin can't invite owners"})");
}

TEST_F(StudioAdminTest, AStudioKeepsAnOwner) {
  const std::string path = "/api/studios/studio/members";
  // The studio has one owner at this point, so leaving and stepping down must both fail. The order
  // of the test matters: these refusals have to come before the admin is promoted.
  auto leave = call("POST", path + "/remove", owner_, R"({"email":"owner@example.com"})");
  EXPECT_EQ(leave.status, 409);
  EXPECT_EQ(leave.body, R"({"error":"the last owner can't leave; make someone else an owner first"})");
  EXPECT_EQ(call("PATCH", path, owner_, R"({"email":"owner@example.com","role":"admin"})").body,
            R"({"error":"a studio needs at least one owner"})");
  EXPECT_EQ(call("POST", path + "/remove", admin_, R"({"email":"owner@example.com"})").body,
            R"({"error":"an admin can't remove an owner"})");
  EXPECT_EQ(call("PATCH", path, admin_, R"({"email":"dev@example.com","role":"owner"})").body,
            R"({"error":"an admin can't make anyone an owner"})");
  // Removing someone else is refused to a developer, yet the tester may remove their own address
  // on the next line: leaving goes through the same route.
  EXPECT_EQ(call("POST", path + "/remove", developer_, R"({"email":"tester@example.com"})").status, 403);
  EXPECT_EQ(call("POST", path + "/remove", tester_, R"({"email":"tester@example.com"})").status, 200);

  // With a second owner in place, the request that was refused with 409 at the start now succeeds.
  EXPECT_EQ(call("PATCH", path, owner_, R"({"email":"admin@example.com","role":"owner"})").status, 200);
  EXPECT_EQ(call("POST", path + "/remove", owner_, R"({"email":"owner@example.com"})").status, 200);
  // The session outlives the membership: the studio answers 403, not 401, and the profile still
  // loads with an empty list.
  EXPECT_EQ(call("GET", "/api/studios/studio", owner_).status, 403);
  EXPECT_EQ(call("GET", "/api/me", owner_).body,
            R"({"user":{"email":"owner@example.com","name":"owner@example.com","platform_admin":false},"studios":[]})");
}

TEST_F(StudioAdminTest, TheActivityLogAnswersTheNewestFirst) {
  // Created at START. Each later action comes a minute after the one before, so every expected
  // entry has a time of its own.
  const std::string ci =
      make_token(R"({"name":"ci","permissions":["game.publish"],"games":["g"],"expires_days":null})");
  test_now += 60;
  ASSERT_EQ(call("PUT", "/api/games/g/channels/beta", ci, R"({"allow_missing":false,"version":"1.0"})").status, 200);
  test_now += 60;
  ASSERT_EQ(
      call("PATCH", "/api/studios/studio/members", admin_, R"({"email":"dev@example.com","role":"tester"})").status,
      200);
  // The limit of 3 cuts off whatever SetUp logged. An entry names either a user or a token and
  // leaves the other null: the move to beta was made by the token ci, so its user is null even
  // though the owner created that token.
  EXPECT_EQ(call("GET", "/api/studios/studio/audit?limit=3", admin_).body,
            R"({"entries":[)"
            R"({"created_at":"2026-01-01T00:02:00Z","user":"admin@example.com","token":null,"action":"member.role",)"
            R"("target":"dev@example.com to tester"},)"
            R"({"created_at":"2026-01-01T00:01:00Z","user":null,"token":"ci","action":"channel.move",)"
            R"("target":"beta of g to 1.0"},)"
            R"({"created_at":"2026-01-01T00:00:00Z","user":"owner@example.com","token":null,"action":"token.create",)"
            R"("target":"token ci"}]})");
  auto tokens = call("GET", "/api/studios/studio/tokens", owner_);
  // "last_used_at" is the minute of the channel move, not of the creation. A null in
  // "expires_days" gives a token with no expiry.
  EXPECT_EQ(tokens.body,
            R"({"tokens":[{"id":1,"name":"ci","permissions":["game.publish"],"games":["g"],)"
            R"("created_at":"2026-01-01T00:00:00Z","last_used_at":"2026-01-01T00:01:00Z","expires_at":null}]})");
  // Zero is refused as a bad limit and doesn't mean "no limit".
  EXPECT_EQ(call("GET", "/api/studios/studio/audit?limit=0", admin_).status, 400);
}

TEST_F(StudioAdminTest, ATokenPublishesInTheNameOfItsStudio) {
  const std::string ci = make_token(R"({"name":"ci","permissions":["game.publish"],"games":["g"]})");
  const std::string bytes = "a build made by a robot";
  // The hash is taken over the raw bytes, while the body sent is the compressed frame. The header
  // gives the raw size, 23.
  const std::string hash = core::blake3_hex(as_bytes(bytes));
  const std::string frame(as_text(core::compress_bytes(as_bytes(bytes), 3)));
  ASSERT_EQ(
      call("PUT", "/api/games/g/chunks/" + hash, ci, frame, {{"x-chunk-size", std::to_string(bytes.size())}}).status,
      200);
  // The file is a single chunk that starts at 0, so file and chunk share one hash. The chunk
  // records both sizes, raw and compressed.
  core::FileEntry file{"robot.bin",
                       bytes.size(),
                       hash,
                       false,
                       {{hash, 0, static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(frame.size())}}};
  const std::string manifest = core::manifest_to_json(core::Manifest{1, "g", "2.0", std::nullopt, {file}});
  // Moves the commit to 00:01:00, so the version's time can be told from that of the token. The
  // chunk is uploaded before the manifest that refers to it.
  test_now += 60;
  auto committed = call("PUT", "/api/games/g/versions/2.0/builds/linux-x86_64", ci, manifest);
  ASSERT_EQ(committed.status, 200) << committed.body;
  auto versions = call("GET", "/api/games/g/versions", ci).body;
  // The upload is credited to the token and not to its creator. The version is a draft: the upload
  // puts it on no channel.
  EXPECT_NE(versions.find(R"({"version":"2.0","draft":true,"created_at":"2026-01-01T00:01:00Z",)"
                          R"("builds":[{"platform":"linux-x86_64","total_size":23,"uploaded_by":"token ci"}]})"),
            std::string::npos)
      << versions;
  // The body is the manifest of g, but the answer concerns the token's games: the right to the
  // target is what refuses it.
  EXPECT_EQ(call("PUT", "/api/games/h/versions/2.0/builds/linux-x86_64", ci, manifest).body,
            R"({"error":"this token is not for h"})");
  // The newest entry is still the upload to g, so the refused one to h left no trace in the log.
  EXPECT_EQ(call("GET", "/api/studios/studio/audit?limit=1", owner_).body,
            R"({"entries":[{"created_at":"2026-01-01T00:01:00Z","user":null,"token":"ci","action":"build.upload",)"
            R"("target":"g 2.0 for linux-x86_64"}]})");
}

TEST_F(StudioAdminTest, APrivateGameTurnsPublicOnceItsReleasedVersionsAreExposed) {
  test::PublishOptions options;
  // Naming the platform gives the build the manifest under "0.9/linux-x86_64.json" that is fetched
  // below.
  options.platforms = {"linux-x86_64"};
  served_.publish("p", "0.9", {{"grove.bin", "leaves"}}, options);
  // Who can play a branch counts once the game is public.
  EXPECT_EQ(call("PATCH", "/api/games/p/channels/stable", admin_, R"({"access":"public"})").status, 200);
  // The refusal lists what has to be exposed first, so that the caller can work through it and
  // send the same change again.
  auto refused = call("PATCH", "/api/games/p", admin_, R"({"visibility":"public"})");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, R"({"error":"Pale has versions to copy to the public CDN first",)"
                          R"("expose":[{"game":"p","version":"0.9"}]})");
  EXPECT_EQ(call("POST", "/api/games/p/versions/0.9/expose", developer_, "{}").body,
            R"({"error":"a developer can't make a private game's versions public"})");
  // Asked without a token, before and after: the manifest is hidden until the version is exposed
  // and the game is public.
  EXPECT_EQ(call("GET", "/cdn/manifests/p/0.9/linux-x86_64.json", "").status, 404);
  // One version was on the list, so nothing remains after this call and the change that got 409
  // goes through.
  EXPECT_EQ(call("POST", "/api/games/p/versions/0.9/expose", admin_, "{}").body, R"({"remaining":0})");
  EXPECT_EQ(call("PATCH", "/api/games/p", admin_, R"({"visibility":"public"})").status, 200);
  EXPECT_EQ(call("GET", "/cdn/manifests/p/0.9/linux-x86_64.json", "").status, 200);
  EXPECT_EQ(call("GET", "/api/games/p/channels/stable", "").status, 200);
}

TEST_F(StudioAdminTest, MembersPlayTheStudiosPrivateGames) {
  served_.publish("p", "0.9", {{"grove.bin", "leaves"}});
  // Both users are signed in and both get a grant; only the membership differs. The outsider's
  // grant is valid but doesn't cover p, hence 403 and not 401 from the private route.
  for (const auto& [token, member] : {std::pair{tester_, true}, std::pair{outsider_, false}}) {
    auto games = call("GET", "/api/games", token);
    EXPECT_EQ(games.body.find(R"("slug":"p")") != std::string::npos, member) << games.body;
    auto granted = json::parse<json::Value>(call("POST", "/api/access/grant", token).body);
    ASSERT_TRUE(granted && granted->find("grant") && granted->find("grant")->as_string());
    // The token is left empty, so the grant alone decides.
    auto pointer = call("GET", "/api/private/channels/p/stable", "", "",
                        {{"x-torvane-grant", *granted->find("grant")->as_string()}});
    EXPECT_EQ(pointer.status, member ? 200 : 403) << pointer.body;
  }
}

TEST_F(StudioAdminTest, SignInsGrantsStudiosTokensAndInvitesOutliveARestart) {
  served_.publish("p", "0.9", {{"grove.bin", "leaves"}});
  // The grant, the token and the invite are all obtained before the restart and used after it, so
  // they work only if the server kept what it needs to check them.
  auto granted = json::parse<json::Value>(call("POST", "/api/access/grant", tester_).body);
  ASSERT_TRUE(granted && granted->find("grant") && granted->find("grant")->as_string());
  const std::string grant = *granted->find("grant")->as_string();
  const std::string ci = make_token(R"({"name":"ci","permissions":["build.upload"],"games":[],"expires_days":1})");
  const std::string invite = invite_path(R"({"role":"tester","max_uses":2,"expires_days":0})");
  ASSERT_TRUE(served_.restart());
  // Set again before the first request after the restart, so that the one-day token is still
  // measured from START.
  served_.catalogue().set_clock(test_clock);
  EXPECT_EQ(call("GET", "/api/studios/studio", tester_).status, 200);
  EXPECT_EQ(call("GET", "/api/private/channels/p/stable", "", "", {{"x-torvane-grant", grant}}).status, 200);
  // One extra character must spoil the grant. This shows that the 200 above comes from a real
  // check and not from a server that accepts anything after a restart.
  EXPECT_EQ(call("GET", "/api/private/channels/p/stable", "", "", {{"x-torvane-grant", grant + "x"}}).status, 401);
  EXPECT_EQ(call("POST", "/api/games/g/chunks/missing", ci, R"({"hashes":[]})").status, 200);
  EXPECT_EQ(call("POST", invite, outsider_).status, 200);
  // The join made a line above is the newest entry, so the log still grows after the restart.
  EXPECT_EQ(call("GET", "/api/studios/studio/audit?limit=1", owner_).body.find("member.join") != std::string::npos,
            true);
  // Two days pass the token's single day. The answer is 401 with a reason of its own, unlike that
  // for a missing permission.
  test_now += 2 * 24 * 60 * 60;
  auto expired = call("POST", "/api/games/g/chunks/missing", ci, R"({"hashes":[]})");
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body, R"({"error":"token expired"})");
  // The opposite direction: a closed session must stay closed, so the sign-out has to be stored
  // too.
  EXPECT_EQ(call("POST", "/api/auth/sign-out", tester_).status, 200);
  ASSERT_TRUE(served_.restart());
  EXPECT_EQ(call("GET", "/api/studios/studio", tester_).status, 401);
}

// The publish command writes the same data folder from a process of its own:
// the studio's records and its builds each survive the other's changes, and
// each side reads what the other wrote.
TEST_F(StudioAdminTest, StudioRecordsAndABuildPublishedMeanwhileBothStay) {
  // Opened before the token is made, so what this catalogue read at the start lacks it. Publishing
  // must not write that older state back over the token.
  auto publisher = Catalogue::open(served_.catalogue().data_folder());
  ASSERT_TRUE(publisher) << publisher.error();
  const std::string ci = make_token(R"({"name":"ci","permissions":["build.upload"],"games":[]})");
  PublishSpec spec;
  spec.folder = served_.folder() / "meanwhile";
  spec.game = "g";
  spec.version = "2.0";
  spec.sizes = {64, 256, 1024};
  auto published = publish_files(**publisher, spec, {{"game.bin", "two"}});
  ASSERT_TRUE(published) << published.error();

  const Actor owner{"owner@example.com"};
  // The two sides take turns at the same kind of record. Had either written from its own older
  // copy, one invite would be lost and the count would be 1.
  ASSERT_TRUE(served_.catalogue().create_invite(owner, "studio", StudioRole::Tester, 2, 0));
  ASSERT_TRUE((*publisher)->create_invite(owner, "studio", StudioRole::Developer, 1, 0));
  auto invites = served_.catalogue().invites(owner, "studio");
  ASSERT_TRUE(invites);
  EXPECT_EQ(invites->size(), 2u);
  // The server still accepts its token after the publisher has written the folder twice.
  EXPECT_EQ(call("POST", "/api/games/g/chunks/missing", ci, R"({"hashes":[]})").status, 200);

  // A third catalogue reads the folder from disk, so the checks below don't depend on what the
  // other two hold in memory.
  auto reread = Catalogue::open(served_.catalogue().data_folder());
  ASSERT_TRUE(reread) << reread.error();
  auto stable = (*reread)->pointer("g", "stable");
  ASSERT_TRUE(stable);
  EXPECT_EQ(stable->build.version, "2.0");
  auto tokens = (*reread)->tokens(owner, "studio");
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->size(), 1u);
  EXPECT_EQ(tokens->front().name, "ci");
  invites = (*reread)->invites(owner, "studio");
  ASSERT_TRUE(invites);
  EXPECT_EQ(invites->size(), 2u);
}

}  // namespace
}  // namespace torvane::catalogue_server
