// The studio commands: the path and method rules of studio_request, what it
// sends and answers, exposing, and the publish commands.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "commands_fixture.hpp"
#include "torvane/backend/commands/studio_commands.hpp"
#include "torvane/backend/state/snapshot.hpp"

namespace torvane::backend {
namespace {

namespace server = torvane::catalogue_server;
using server::Fault;
using server::Route;
using test::NULL_ANSWER;
using test::rejected;
using test::resolved;

// Faults queued for Route::MissingChunks are taken by requests to this path, so the tests that
// provoke a refusal post here.
constexpr std::string_view MISSING = "/api/games/g/chunks/missing";

// Builds the command's JSON arguments. Method and path go through the JSON writer, so a line feed
// or backslash in them arrives escaped and reaches the command intact. `extra` is pasted in as it
// stands before the closing brace, so it must be empty or begin with a comma, as in
// `,"body":null`.
std::string studio_call(std::string_view method, std::string_view path, std::string_view extra = "") {
  return fmt::format(R"({{"method":{},"path":{}{}}})", json::to_json(std::string(method)),
                     json::to_json(std::string(path)), extra);
}

TEST(StudioPath, OnlyPathsOfTheServersApi) {
  // Single literal dots and escapes such as %41, %2F and %40 pass, in the path as in the query.
  for (const char* good : {"/api/", "/api/games/g", "/api/games?q=1&x=%41", "/api/a%2Fb", "/api/a.b/c.d",
                           "/api/studios/s/members?email=a%40b.c"}) {
    EXPECT_TRUE(is_api_path(good)) << good;
  }
  // An escaped dot is refused even when it stands alone: a%2eb fails here while a.b passes above.
  // Two literal dots in a row are refused wherever they stand, also inside a name (a..b) and in
  // the query (x=..).
  for (const char* bad : {"/api", "api/games", "/apix/games", "/API/games", "//api/games", " /api/games",
                          "/api/../admin", "/api/games/..", "/api/a..b", "/api/games?x=..", "/api/%2E%2E/admin",
                          "/api/%2e%2e/admin", "/api/a%2eb", "/api/a\\b", "/api/a#b", "/api/a b", "/api/a\tb",
                          "/api/a\nb", "/api/a\rb", "/api/\x7f", "/api/\x01", "https://elsewhere/api/",
                          "/api/@evil.example/x "}) {
    EXPECT_FALSE(is_api_path(bad)) << bad;
  }
}

// Game g belongs to the studio, and `token` is the session of one of its developers. SetUp makes
// no launcher: each test calls make_launcher or sign_in first, depending on whether it needs a
// session.
class StudioCommands : public test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    served_.add_game("g");
    served_.give_to_studio("g");
    token = served_.sign_in_member("studio", "dev@example.com", server::StudioRole::Developer);
  }
  // The session carries the token the server issued in SetUp. Called after make_launcher, it lets
  // a test go on from signed out, or from a bad token, to signed in.
  void sign_in() { make_launcher({}, Session{server_->base_url(), token, "dev@example.com", "Dev"}); }

  // The last request the server saw.
  server::LoggedRequest last() const { return server_->log().all().back(); }
  // Empty when the engine holds no message, so comparing with "" checks that none was shown.
  std::string message() {
    return engine([](EngineState& e) { return e.message ? e.message->text : std::string(); });
  }
  std::uint64_t message_id() {
    return engine([](EngineState& e) { return e.message ? e.message->id : 0; });
  }
  // Writes the record straight into the engine state and starts no task, so the phase stays put
  // until a command changes it.
  void publish_in(std::string_view phase) {
    engine([&](EngineState& e) {
      e.publish = PublishProgress{};
      e.publish->game = "g";
      e.publish->phase = phase;
    });
  }

  std::string token;
};

TEST_F(StudioCommands, UnsafePathsAreRefusedBeforeAnythingElse) {
  make_launcher();  // signed out
  // Compared with the log's size at the end: equal counts show that none of the refused calls
  // reached the server.
  const std::size_t seen = server_->log().all().size();
  for (const char* bad : {"/api/../admin", "/api/%2e%2e/x", "/api/a\\b", "/api/a#b", "/api/a b", "/api/\x1f",
                          "/apigames", "api/games"}) {
    EXPECT_EQ(call("studio_request", studio_call("GET", bad)), rejected(std::string(NOT_AN_API_PATH))) << bad;
  }
  // The path first, then the method, then the session.
  EXPECT_EQ(call("studio_request", studio_call("GE T", "/api/../x")), rejected(std::string(NOT_AN_API_PATH)));
  // HTTP methods are tokens: none of these is one, being empty or holding a space, a line feed or
  // a parenthesis.
  for (const char* bad : {"", "GE T", "GET\n", "P(ST"}) {
    EXPECT_EQ(call("studio_request", studio_call(bad, "/api/games")), rejected(std::string(INVALID_HTTP_METHOD)))
        << bad;
  }
  EXPECT_EQ(call("studio_request", studio_call("GET", "/api/games")), rejected("Sign in first."));
  EXPECT_EQ(server_->log().all().size(), seen);
}

TEST_F(StudioCommands, AGoodRequestGoesToTheServerWithTheToken) {
  sign_in();
  const std::string body = R"({"hashes":["00000000000000000000000000000000000000000000000000000000000000ff"]})";
  EXPECT_EQ(call("studio_request", studio_call("POST", MISSING, fmt::format(R"(,"body":{})", body))),
            resolved(R"({"missing":["00000000000000000000000000000000000000000000000000000000000000ff"],"present":{}})"));
  const auto sent = last();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, MISSING);
  // Stops the test here if the header is absent, since the next line dereferences it.
  ASSERT_TRUE(sent.header("Authorization"));
  EXPECT_EQ(*sent.header("Authorization"), "Bearer " + token);
  EXPECT_EQ(*sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.body, body);
}

TEST_F(StudioCommands, ANullBodyIsNoBodyUnlessExposing) {
  sign_in();
  // The server answers 404 but still logs the request, and the log is what this test reads.
  EXPECT_EQ(call("studio_request", studio_call("PATCH", "/api/games/g", R"(,"body":null)")),
            rejected("not found (404 Not Found)"));
  auto sent = last();
  EXPECT_EQ(sent.method, "PATCH");
  EXPECT_EQ(sent.body, "");
  EXPECT_FALSE(sent.header("Content-Type"));

  // No body is given at all, yet with expose set the request carries the JSON text null and its
  // content type.
  EXPECT_EQ(call("studio_request", studio_call("PATCH", "/api/games/g", R"(,"expose":true)")),
            rejected("not found (404 Not Found)"));
  sent = last();
  EXPECT_EQ(sent.method, "PATCH");
  EXPECT_EQ(sent.body, "null");
  EXPECT_EQ(*sent.header("Content-Type"), "application/json");
}

TEST_F(StudioCommands, RefusalsAreTheServersWords) {
  make_launcher({}, Session{server_->base_url(), "not-a-token", "dev@example.com", "Dev"});
  // The server's sentence comes back alone here, whereas the 500 below has its status added in
  // parentheses.
  EXPECT_EQ(call("studio_request", studio_call("POST", MISSING, R"(,"body":{"hashes":[]})")),
            rejected("invalid token"));
  sign_in();
  server_->faults().push(Route::MissingChunks, Fault::answer(500, "the disk is on fire"));
  EXPECT_EQ(call("studio_request", studio_call("POST", MISSING, R"(,"body":{"hashes":[]})")),
            rejected("the disk is on fire (500 Internal Server Error)"));
}

TEST_F(StudioCommands, ExposeCopiesWhatTheServerAsksForOnceThenSendsAgain) {
  sign_in();
  const std::string path = "/api/games/g/channels/stable";
  // Faults of one route are taken in the order pushed: the first PUT gets the 409 with the
  // versions to expose, the repeated one gets the 200.
  server_->faults().push(Route::BranchMove,
                         Fault::answer(409, R"({"expose":[{"game":"g","version":"1.0"},{"game":"g","version":"0.9"}]})",
                                       "application/json"));
  server_->faults().push(Route::BranchMove, Fault::answer(200, R"({"version":"1.0"})", "application/json"));
  // Each version is asked for again until nothing remains: 2, 1, 0 is three requests for 1.0, then
  // 5, 0 is two for 0.9, which makes the five counted below.
  for (const char* remaining : {R"({"remaining":2})", R"({"remaining":1})", R"({"remaining":0})",
                                R"({"remaining":5})", R"({"remaining":0})"}) {
    server_->faults().push(Route::Expose, Fault::answer(200, remaining, "application/json"));
  }
  EXPECT_EQ(call("studio_request", studio_call("PUT", path, R"(,"body":{"version":"1.0"},"expose":true)")),
            resolved(R"({"version":"1.0"})"));
  // The text still names 1.0 and the id is still 1 although 0.9 was copied afterwards: one message
  // covers the whole copy.
  EXPECT_EQ(message(), "Copying g 1.0 to the public CDN\u2026");
  EXPECT_EQ(message_id(), 1u);
  EXPECT_EQ(requests_of(path), 2u);
  EXPECT_EQ(requests_to("/api/games/g/versions/"), 5u);
}

TEST_F(StudioCommands, ConflictsThatExposingCannotSettle) {
  sign_in();
  const std::string path = "/api/games/g/channels/stable";
  // A conflict that lists missing platforms is answered with its error sentence alone. The next
  // one, with only an error, gets the status added.
  server_->faults().push(Route::BranchMove, Fault::answer(409, R"({"error":"Needs windows.","missing_platforms":["windows-x86_64"]})",
                                                          "application/json"));
  EXPECT_EQ(call("studio_request", studio_call("PUT", path, R"(,"body":{"version":"1.0"},"expose":true)")),
            rejected("Needs windows."));
  server_->faults().push(Route::BranchMove, Fault::answer(409, R"({"error":"busy"})", "application/json"));
  EXPECT_EQ(call("studio_request", studio_call("PUT", path, R"(,"body":{"version":"1.0"},"expose":true)")),
            rejected("busy (409 Conflict)"));
  // Without expose a 409 is an answer like any other.
  server_->faults().push(Route::BranchMove, Fault::answer(409, R"({"expose":[]})", "application/json"));
  // This body has no error field, so the whole JSON text stands in for the sentence.
  EXPECT_EQ(call("studio_request", studio_call("PUT", path, R"(,"body":{"version":"1.0"})")),
            rejected(R"({"expose":[]} (409 Conflict))"));
  EXPECT_EQ(message(), "");
}

TEST_F(StudioCommands, PublishBuildStartsAPublishOrSaysWhyNot) {
  const std::string arguments =
      R"({"game":"g","dir":"/nowhere","version":"1.0","platforms":["linux-x86_64"],"allowMissing":false})";
  make_launcher();
  EXPECT_EQ(call("publish_build", arguments), rejected("Sign in first."));
  EXPECT_FALSE(engine([](EngineState& e) { return e.publish.has_value(); }));

  sign_in();
  // Any unfinished record blocks a new publish, whereas the finished ones in the loop below give
  // way to it.
  publish_in(publish_phase::UPLOADING);
  EXPECT_EQ(call("publish_build", arguments), rejected("A build is already being published."));
  for (std::string_view phase : {publish_phase::DONE, publish_phase::FAILED}) {
    publish_in(phase);
    // The command answers before the folder is found missing, so that failure shows up only in the
    // record.
    EXPECT_EQ(call("publish_build", arguments), NULL_ANSWER) << phase;
    // Copied out in one go, because the task may already be changing the record while the fields
    // are compared.
    const auto record = engine([](EngineState& e) { return e.publish; });
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, "1.0");
    EXPECT_EQ(record->platforms, std::vector<std::string>{"linux-x86_64"});
    // The folder is not there: the task records the failure.
    wait_for([&] { return engine([](EngineState& e) { return e.publish->phase == publish_phase::FAILED; }); });
    // The wait above also ends this pass cleanly: the next one plants a new record, which a task
    // still under way could mark as failed.
    EXPECT_EQ(engine([](EngineState& e) { return e.publish->error; }), "/nowhere isn't a folder");
  }
}

TEST_F(StudioCommands, CancelPublishSetsTheLastFlagAndNothingElse) {
  make_launcher();
  // With no publish ever started there is no flag to set, and the command still succeeds.
  EXPECT_EQ(call("cancel_publish"), NULL_ANSWER);
  EXPECT_FALSE(launcher_->publish_cancel.get());
  runtime::CancelFlag flag;
  launcher_->publish_cancel.set(flag);
  EXPECT_EQ(call("cancel_publish"), NULL_ANSWER);
  // The launcher's copy and this one share their state, so a cancel made through the launcher is
  // seen here. The flag also stays stored afterwards.
  EXPECT_TRUE(flag.is_cancelled());
  EXPECT_TRUE(launcher_->publish_cancel.get());
}

TEST_F(StudioCommands, ClearPublishDropsOnlyAFinishedRecord) {
  make_launcher();
  // Every call signals a change, whatever it did.
  start_task(emit_snapshots(launcher_));
  auto snapshots = [&] { return sink_->events().size(); };
  // There is no record to clear, yet a snapshot must follow.
  EXPECT_EQ(call("clear_publish"), NULL_ANSWER);
  wait_for([&] { return snapshots() == 1; });
  // The clock may move only once the emitting task sleeps on it. Advanced earlier, the pause would
  // begin after the jump and the second snapshot would never come.
  wait_for([&] { return clock_->sleepers() > 0; });
  clock_->advance(SNAPSHOT_PAUSE);
  publish_in(publish_phase::COMMITTING);
  // The unfinished record is kept, and the call must still bring the second snapshot.
  EXPECT_EQ(call("clear_publish"), NULL_ANSWER);
  wait_for([&] { return snapshots() == 2; });

  // A record in one of these phases belongs to a publish still under way, so it has to survive the
  // call.
  for (std::string_view phase : {publish_phase::SCANNING, publish_phase::UPLOADING, publish_phase::COMMITTING}) {
    publish_in(phase);
    EXPECT_EQ(call("clear_publish"), NULL_ANSWER);
    EXPECT_TRUE(engine([](EngineState& e) { return e.publish.has_value(); })) << phase;
  }
  for (std::string_view phase : {publish_phase::DONE, publish_phase::FAILED}) {
    publish_in(phase);
    EXPECT_EQ(call("clear_publish"), NULL_ANSWER);
    EXPECT_FALSE(engine([](EngineState& e) { return e.publish.has_value(); })) << phase;
  }
}

}  // namespace
}  // namespace torvane::backend
