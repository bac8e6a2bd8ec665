// The studio's build API as a publisher meets it: who may use it, the
// missing-chunk query, uploads checked before they are stored, commits of
// drafts, and moving a branch with the 409 answers that ask for exposing or
// name missing platforms.

#include <httplib.h>

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "torvane/base/bytes.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/catalogue_server/testing/served_catalogue.hpp"
#include "torvane/core/compress.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/testkit/random_bytes.hpp"

namespace torvane::catalogue_server {
namespace {

// One chunk's bytes, hash and frame.
struct TestChunk {
  std::string bytes;
  std::string hash;
  std::string frame;
};

TestChunk make_chunk(std::size_t size, std::uint64_t seed) {
  auto random = testkit::pseudo_random(size, seed);
  TestChunk chunk{std::string(as_text(random)), core::blake3_hex(random), {}};
  auto frame = core::compress_bytes(random, 3);
  chunk.frame = std::string(as_text(frame));
  return chunk;
}

class StudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.expose_batch = 2;
    ASSERT_TRUE(served_.start(options));
    Game game{"g", "G", "public", {}};
    game.channels["stable"] = Channel{"stable", "public", false, false, "", true};
    served_.add_game(game);
    served_.give_to_studio("g");
    owner_ = served_.sign_in_member("studio", "owner@example.com", StudioRole::Owner);
    developer_ = served_.sign_in_member("studio", "dev@example.com", StudioRole::Developer);
    tester_ = served_.sign_in_member("studio", "tester@example.com", StudioRole::Tester);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", served_.server().port());
    client_->set_url_encode(false);
  }

  httplib::Result send(const std::string& method, const std::string& target, const std::string& token,
                       const std::string& body, httplib::Headers headers = {}) {
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    if (method == "POST") return client_->Post(target.c_str(), headers, body, "application/json");
    return client_->Put(target.c_str(), headers, body, "application/json");
  }

  httplib::Result upload(const TestChunk& chunk, const std::string& token, std::size_t size) {
    return send("PUT", "/api/games/g/chunks/" + chunk.hash, token, chunk.frame,
                {{"x-chunk-size", std::to_string(size)}});
  }

  // A manifest of one file made of the chunks, stored sizes filled in.
  static std::string manifest(const std::string& version, const std::vector<TestChunk>& chunks) {
    core::FileEntry file{"game.bin", 0, "", true, {}};
    std::string whole;
    for (const TestChunk& chunk : chunks) {
      file.chunks.push_back({chunk.hash, whole.size(), static_cast<std::uint32_t>(chunk.bytes.size()),
                             static_cast<std::uint32_t>(chunk.frame.size())});
      whole += chunk.bytes;
    }
    file.size = whole.size();
    file.hash = core::blake3_hex(whole);
    return core::manifest_to_json(core::Manifest{1, "g", version, "game.bin", {file}});
  }

  httplib::Result commit(const std::string& version, const std::string& platform, const std::vector<TestChunk>& chunks) {
    return send("PUT", fmt::format("/api/games/g/versions/{}/builds/{}", version, platform), developer_,
                manifest(version, chunks));
  }

  httplib::Result move(const std::string& branch, const std::string& body, const std::string& token) {
    return send("PUT", "/api/games/g/channels/" + branch, token, body);
  }

  httplib::Result get(const std::string& target) { return client_->Get(target.c_str()); }

  test::ServedCatalogue served_;
  std::unique_ptr<httplib::Client> client_;
  std::string owner_, developer_, tester_;
};

TEST_F(StudioTest, OnlyMembersWhoseRoleAllowsItMayUseTheApi) {
  ASSERT_TRUE(served_.catalogue().add_user("outsider@example.com", "Outsider"));
  const std::string outsider = served_.server().sign_in("outsider@example.com");
  const std::string query = R"({"hashes":[]})";
  struct Case {
    std::string name, token, target;
    int status;
    std::string body;
  } cases[] = {
      {"no token", "", "/api/games/g/chunks/missing", 401, R"({"error":"sign in first"})"},
      {"unknown token", "nonsense", "/api/games/g/chunks/missing", 401, R"({"error":"invalid token"})"},
      {"no member", outsider, "/api/games/g/chunks/missing", 403,
       R"({"error":"you are not a member of the studio of g"})"},
      {"tester", tester_, "/api/games/g/chunks/missing", 403, R"({"error":"a tester can't upload builds"})"},
      {"unknown game", developer_, "/api/games/h/chunks/missing", 404, R"({"error":"not found"})"},
      {"developer", developer_, "/api/games/g/chunks/missing", 200, R"({"missing":[],"present":{}})"},
  };
  for (const auto& c : cases) {
    auto answer = send("POST", c.target, c.token, query);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->body, c.body) << c.name;
  }
}

TEST_F(StudioTest, UploadsAreCheckedBeforeAnythingIsStoredAndTheQuerySeesThem) {
  const TestChunk chunk = make_chunk(5000, 1);
  const TestChunk other = make_chunk(5000, 2);
  struct Case {
    std::string name;
    std::string target;
    std::string frame;
    httplib::Headers headers;
    std::string error;
  } refused[] = {
      {"bytes of another hash", "/api/games/g/chunks/" + chunk.hash, other.frame, {{"x-chunk-size", "5000"}},
       fmt::format("chunk {} was refused: hash mismatch: expected {}, got {}", chunk.hash, chunk.hash, other.hash)},
      {"wrong size", "/api/games/g/chunks/" + chunk.hash, chunk.frame, {{"x-chunk-size", "4999"}},
       fmt::format("chunk {} was refused: decompression failed: Destination buffer is too small", chunk.hash)},
      {"no size", "/api/games/g/chunks/" + chunk.hash, chunk.frame, {},
       "x-chunk-size must be a number of bytes from 1 to 16777216"},
      {"size not a number", "/api/games/g/chunks/" + chunk.hash, chunk.frame, {{"x-chunk-size", "5e3"}},
       "x-chunk-size must be a number of bytes from 1 to 16777216"},
      {"not a frame", "/api/games/g/chunks/" + chunk.hash, chunk.bytes, {{"x-chunk-size", "5000"}}, ""},
      {"bad hash", "/api/games/g/chunks/ABC", chunk.frame, {{"x-chunk-size", "5000"}}, "invalid chunk hash ABC"},
  };
  for (const auto& c : refused) {
    auto answer = send("PUT", c.target, developer_, c.frame, c.headers);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, 400) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(answer->body, fmt::format(R"({{"error":"{}"}})", c.error)) << c.name;
    }
    EXPECT_FALSE(served_.catalogue().stored_chunk_size(chunk.hash)) << c.name;
  }

  auto stored = upload(chunk, developer_, 5000);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200) << stored->body;
  auto query = send("POST", "/api/games/g/chunks/missing", developer_,
                    fmt::format(R"({{"hashes":["{0}","{1}","{1}","{0}"]}})", chunk.hash, other.hash));
  ASSERT_TRUE(query);
  EXPECT_EQ(query->body, fmt::format(R"({{"missing":["{}"],"present":{{"{}":{}}}}})", other.hash, chunk.hash,
                                     chunk.frame.size()));

  std::string too_many = R"({"hashes":[)";
  for (int i = 0; i < 5001; ++i) too_many += (i ? ",\"" : "\"") + chunk.hash + "\"";
  auto refused_query = send("POST", "/api/games/g/chunks/missing", developer_, too_many + "]}");
  ASSERT_TRUE(refused_query);
  EXPECT_EQ(refused_query->status, 400);
  EXPECT_EQ(refused_query->body, R"({"error":"at most 5000 hashes per query"})");
}

TEST_F(StudioTest, ACommitNeedsEveryChunkStoredAndMakesADraftThatPlayersCannotReach) {
  const TestChunk a = make_chunk(3000, 3);
  const TestChunk b = make_chunk(2000, 4);
  ASSERT_EQ(upload(a, developer_, 3000)->status, 200);
  auto missing = commit("1.0", "linux-x86_64", {a, b});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(missing->body, fmt::format(R"({{"error":"chunk {} has not been uploaded"}})", b.hash));
  auto unknown = commit("1.0", "linux", {a});
  EXPECT_EQ(unknown->body, R"({"error":"unknown platform linux"})");

  ASSERT_EQ(upload(b, developer_, 2000)->status, 200);
  auto first = commit("1.0", "linux-x86_64", {a, b});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(first->body, R"({"version":"1.0","total_size":5000,"new_version":true,"platform":"linux-x86_64",)"
                         R"("released":false,"branches":[]})");
  auto second = commit("1.0", "windows-x86_64", {a, b});
  EXPECT_EQ(second->body, R"({"version":"1.0","total_size":5000,"new_version":false,"platform":"windows-x86_64",)"
                          R"("released":false,"branches":[]})");
  EXPECT_EQ(get("/cdn/manifests/g/1.0/linux-x86_64.json")->status, 404);
  EXPECT_EQ(get("/cdn/chunks/" + a.hash + ".zst")->status, 404);
  EXPECT_TRUE(served_.catalogue().build("g", "1.0")->draft);
}

TEST_F(StudioTest, APublicBranchWaitsForTheVersionToBeExposedAndThenServesIt) {
  const std::vector<TestChunk> chunks{make_chunk(1000, 5), make_chunk(1000, 6), make_chunk(1000, 7)};
  for (const TestChunk& chunk : chunks) ASSERT_EQ(upload(chunk, developer_, 1000)->status, 200);
  ASSERT_EQ(commit("1.0", "linux-x86_64", chunks)->status, 200);

  // The developer may not move the protected stable branch; a new beta branch is theirs.
  auto protected_answer = move("stable", R"({"allow_missing":false,"version":"1.0"})", developer_);
  EXPECT_EQ(protected_answer->status, 403);
  EXPECT_EQ(protected_answer->body, R"({"error":"stable is protected. Only owners and admins can release to it."})");

  auto conflict = move("beta", R"({"allow_missing":false,"version":"1.0"})", developer_);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->status, 409);
  EXPECT_EQ(conflict->body, R"({"error":"g 1.0 must be copied to the public CDN first",)"
                            R"("expose":[{"game":"g","version":"1.0"}]})");
  // Two chunks a round: 3 chunks take two rounds.
  for (std::string_view remaining : {R"({"remaining":1})", R"({"remaining":0})", R"({"remaining":0})"}) {
    auto round = send("POST", "/api/games/g/versions/1.0/expose", developer_, "{}");
    ASSERT_TRUE(round);
    EXPECT_EQ(round->body, remaining);
  }
  auto moved = move("beta", R"({"allow_missing":false,"version":"1.0"})", developer_);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 200) << moved->body;
  EXPECT_TRUE(moved->body.starts_with(R"({"game":"g","channel":"beta","version":"1.0",)")) << moved->body;
  EXPECT_EQ(get("/api/games/g/channels/beta")->status, 200);
  EXPECT_EQ(get("/cdn/manifests/g/1.0/linux-x86_64.json")->status, 200);
  EXPECT_EQ(get("/cdn/chunks/" + chunks[0].hash + ".zst")->status, 200);
  auto owner_move = move("stable", R"({"version":"1.0"})", owner_);
  EXPECT_EQ(owner_move->status, 200) << owner_move->body;
  EXPECT_FALSE(served_.catalogue().build("g", "1.0")->draft);
  EXPECT_TRUE(served_.catalogue().channel("g", "stable")->is_protected);
}

TEST_F(StudioTest, ABranchRefusesAVersionWithoutThePlatformsItServes) {
  const TestChunk chunk = make_chunk(1000, 8);
  ASSERT_EQ(upload(chunk, developer_, 1000)->status, 200);
  ASSERT_EQ(commit("1.0", "linux-x86_64", {chunk})->status, 200);
  ASSERT_EQ(commit("1.0", "windows-x86_64", {chunk})->status, 200);
  ASSERT_EQ(commit("2.0", "linux-x86_64", {chunk})->status, 200);
  ASSERT_EQ(send("POST", "/api/games/g/versions/1.0/expose", developer_, "{}")->body, R"({"remaining":0})");
  ASSERT_EQ(send("POST", "/api/games/g/versions/2.0/expose", developer_, "{}")->body, R"({"remaining":0})");
  ASSERT_EQ(move("beta", R"({"version":"1.0"})", developer_)->status, 200);

  auto refused = move("beta", R"({"version":"2.0"})", developer_);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409);
  EXPECT_EQ(refused->body, R"({"error":"2.0 has no build for windows-x86_64, which beta has now",)"
                           R"("missing_platforms":["windows-x86_64"]})");
  auto allowed = move("beta", R"({"allow_missing":true,"version":"2.0"})", developer_);
  EXPECT_EQ(allowed->status, 200) << allowed->body;
  EXPECT_EQ(move("beta", R"({"version":"3.0"})", developer_)->body, R"({"error":"no version 3.0 of g"})");
}

TEST_F(StudioTest, StudiosAndRolesOutliveARestart) {
  auto reopened = Catalogue::open(served_.catalogue().data_folder());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ((*reopened)->role_in_game("dev@example.com", "g"), StudioRole::Developer);
  EXPECT_EQ((*reopened)->role_in_game("owner@example.com", "g"), StudioRole::Owner);
  EXPECT_EQ((*reopened)->role_in_game("nobody@example.com", "g"), std::nullopt);
}

}  // namespace
}  // namespace torvane::catalogue_server
