// Requests that the server refuses with 409 until versions are exposed, or
// because platforms are missing: the rules in their order, the expose rounds
// and their bound, and the second attempt.

#include "torvane/publisher/expose.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "publisher_fixture.hpp"
#include "torvane/catalogue_server/faults.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/publisher/requests.hpp"

namespace torvane::publisher {
namespace {

namespace server = torvane::catalogue_server;
using namespace std::chrono_literals;
using server::Fault;
using server::Route;

// Bad JSON is recorded as a failure, and a null value is returned so that the test can go on.
json::Value parsed(std::string_view text) {
  auto value = json::parse<json::Value>(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The table covers the order of the rules and their odd inputs: non-strings among platforms are
// dropped, an empty platform list still decides, and a `missing_platforms` that isn't an array
// lets `expose` have its turn. An empty `error` is kept, while an absent one becomes "conflict".
TEST(ReadConflict, TheFirstRuleThatAppliesDecides) {
  struct Case {
    std::string body;
    Conflict conflict;
  } cases[] = {
      {R"({"missing_platforms":["linux-x86_64",3,"macos-x86_64"]})",
       MissingPlatforms{{"linux-x86_64", "macos-x86_64"}, "Some platforms have no build in that version."}},
      {R"({"missing_platforms":[],"error":"","expose":[]})", MissingPlatforms{{}, ""}},
      {R"({"missing_platforms":"linux","expose":[{"game":"g","version":"1"},7,{"game":1}]})",
       std::vector<ExposeItem>{{"g", "1"}, {"", ""}, {"", ""}}},
      {R"({"expose":[]})", std::vector<ExposeItem>{}},
      {R"({})", OtherConflict{"conflict (409 Conflict)"}},
      {R"({"error":""})", OtherConflict{" (409 Conflict)"}},
      {R"({"error":"taken","expose":{}})", OtherConflict{"taken (409 Conflict)"}},
      {R"([1])", OtherConflict{"conflict (409 Conflict)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_conflict(parsed(c.body)), c.conflict) << c.body;
}

// The slash and the space must be encoded, or the branch would reach into another path segment.
// The exact JSON text is compared, so a change in key order fails the test.
TEST(BranchPointer, TheBranchIsOneEncodedSegmentAndTheBodyHasSortedKeys) {
  EXPECT_EQ(branch_path("g", "beta"), "/api/games/g/channels/beta");
  EXPECT_EQ(branch_path("g", "rc 1/2"), "/api/games/g/channels/rc%201%2F2");
  EXPECT_EQ(json::to_json(branch_body("1.0", true)), R"({"allow_missing":true,"version":"1.0"})");
}

// Runs request_with_expose against a test server whose answers are queued in advance. Branch moves
// and expose calls have separate queues, so a test can set up each conversation before it starts.
class ExposeTest : public test::PublisherTest {
 protected:
  static constexpr std::string_view PATH = "/api/games/g/channels/beta";

  Result<http::Response, PublisherError> move_branch(ExposeNotice notice = {}) {
    json::Value body(json::Value::Object{{"allow_missing", false}, {"version", "1.0"}});
    return run(request_with_expose(client_, http::Method::Put, std::string(PATH), body, std::move(notice)));
  }

  // Queues one refusal for the next branch move. Calling it twice prepares two refusals, used up
  // in order.
  void conflict(std::string body) { server_->faults().push(Route::BranchMove, Fault::answer(409, std::move(body), "application/json")); }
  // Queues the same expose answer `times` times, which makes long stalls easy to set up.
  void remaining(std::string body, std::size_t times = 1) {
    server_->faults().push(Route::Expose, Fault::answer(200, std::move(body), "application/json"), times);
  }
  void then_moved() { server_->faults().push(Route::BranchMove, Fault::answer(200, R"({"moved":true})", "application/json")); }

  // Method and target of the logged requests in order, for checking both what was sent and in
  // which sequence.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : server_->log().all()) out.push_back(request.method + " " + request.target);
    return out;
  }
};

// Two separate calls use up the two refusals. The second one's empty `error` is still a string, so
// it must not fall back to the default text.
TEST_F(ExposeTest, MissingPlatformsFailWithTheServersMessageOrTheDefaultOne) {
  conflict(R"({"missing_platforms":["linux-x86_64"]})");
  conflict(R"({"missing_platforms":["linux-x86_64"],"error":""})");
  auto first = move_branch();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().full(), "Some platforms have no build in that version.");
  auto second = move_branch();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().full(), "");
  // One request for each call: a platform conflict leads to no expose call and no second attempt.
  EXPECT_EQ(targets().size(), 2u) << "nothing is sent a second time";
}

// The first item takes three rounds (2, 1, 0). The second is done after one, because 2.5 isn't an
// integer and so means nothing is left.
TEST_F(ExposeTest, EachItemIsExposedUntilNothingIsLeftThenTheRequestIsSentAgain) {
  conflict(R"({"error":"expose first","expose":[{"game":"g","version":"1.0"},{"game":"g","version":"0.9+b"}]})");
  remaining(R"({"remaining":2})");
  remaining(R"({"remaining":1})");
  remaining(R"({"remaining":0})");
  remaining(R"({"remaining":2.5})");
  then_moved();
  std::vector<std::string> notices;
  auto answer = move_branch([&](std::string_view game, std::string_view version) {
    notices.push_back(fmt::format("{} {}", game, version));
  });
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(answer->body(), R"({"moved":true})");
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "PUT /api/games/g/channels/beta",
                           "POST /api/games/g/versions/1.0/expose",
                           "POST /api/games/g/versions/1.0/expose",
                           "POST /api/games/g/versions/1.0/expose",
                           "POST /api/games/g/versions/0.9%2Bb/expose",
                           "PUT /api/games/g/channels/beta",
                       }));
  // One notice only: work was left for the first item, and the second never had any.
  EXPECT_EQ(notices, (std::vector<std::string>{"g 1.0"}));
  EXPECT_TRUE(clock_->requested().empty()) << "remaining fell every round: no wait";
  const auto logged = server_->log().all();
  EXPECT_EQ(logged[1].body, "{}");
  EXPECT_EQ(logged[0].body, R"({"allow_missing":false,"version":"1.0"})");
  // The repeated request must carry the same body as the first, not just the same path.
  EXPECT_EQ(logged[5].body, logged[0].body);
}

// Each answer must end the rounds after one call, including a body that isn't an object at all.
TEST_F(ExposeTest, AnythingButAnIntegerOfOneOrMoreMeansDone) {
  for (std::string answer : {R"({"remaining":2.5})", R"({"remaining":"2"})", R"({"remaining":-1})", R"({"remaining":0})",
                             R"({})", R"([3])"}) {
    // Cleared in each pass, so the count below covers one conversation: the move, one expose call
    // and the move again.
    server_->log().clear();
    conflict(R"({"expose":[{"game":"g","version":"1.0"}]})");
    remaining(answer);
    then_moved();
    auto moved = move_branch();
    ASSERT_TRUE(moved) << answer << ": " << moved.error().full();
    EXPECT_EQ(targets().size(), 3u) << answer;
  }
}

// The number 5 becomes an item with empty game and version. It is still sent, which shows as empty
// segments in the path.
TEST_F(ExposeTest, ItemsWithoutTextsAndEmptyListsAreStillHandled) {
  conflict(R"({"expose":[5]})");
  remaining(R"({"remaining":0})");
  then_moved();
  ASSERT_TRUE(move_branch());
  EXPECT_EQ(targets()[1], "POST /api/games//versions//expose");

  // An empty list is still a list to expose, so the move is repeated at once with no call between.
  server_->log().clear();
  conflict(R"({"expose":[]})");
  then_moved();
  ASSERT_TRUE(move_branch());
  EXPECT_EQ(targets(), (std::vector<std::string>{"PUT /api/games/g/channels/beta", "PUT /api/games/g/channels/beta"}));
}

// The second refusal again holds an `expose` list, but by then it is treated as a plain error with
// its status, and only two requests are sent.
TEST_F(ExposeTest, ASecondRefusalIsAnOrdinaryError) {
  conflict(R"({"expose":[]})");
  conflict(R"({"error":"still busy","expose":[]})");
  auto answer = move_branch();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().full(), "still busy (409 Conflict)");
  EXPECT_EQ(targets().size(), 2u);

  conflict(R"({"error":"taken"})");
  auto other = move_branch();
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().full(), "taken (409 Conflict)");

  // A 409 whose body isn't JSON can't be sorted into a case, so the reading error itself is
  // returned.
  conflict("not json");
  auto garbled = move_branch();
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().message(), "error decoding response body");
}

TEST_F(ExposeTest, AnExposeThatStopsFallingIsWaitedForAndThenGivenUp) {
  // Falls twice, then stays: 100 rounds without progress, a wait after each
  // but the last.
  conflict(R"({"expose":[{"game":"g","version":"1.0"}]})");
  remaining(R"({"remaining":9})");
  remaining(R"({"remaining":7})");
  // More answers are queued than may be used, so it is the limit that ends the rounds and not the
  // end of the queue.
  remaining(R"({"remaining":7})", 200);
  auto answer = move_branch();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().full(), "exposing g 1.0 is not finishing: 7 still to do after 100 rounds");
  // Two rounds for 9 and the first 7, then 100 stalled ones. The branch move is not repeated after
  // giving up.
  EXPECT_EQ(requests("POST", "/api/games/g/versions/1.0/expose").size(), 102u);
  EXPECT_EQ(clock_->requested(), std::vector<runtime::Clock::duration>(99, std::chrono::seconds(1)));
  EXPECT_EQ(requests("PUT", "/api/games/g/channels/beta").size(), 1u);
}

// The first 5 only sets the value to compare with, so 99 of them make 98 stalled rounds, just
// under the limit. The 4 resets the count; without that, the next 50 would go over it.
TEST_F(ExposeTest, ProgressAfterAStallStartsTheCountAgain) {
  conflict(R"({"expose":[{"game":"g","version":"1.0"}]})");
  remaining(R"({"remaining":5})", 99);
  remaining(R"({"remaining":4})");
  remaining(R"({"remaining":4})", 50);
  remaining(R"({"remaining":0})");
  then_moved();
  auto answer = move_branch();
  ASSERT_TRUE(answer) << answer.error().full();
  // One wait for each stalled round on both sides of the reset. The falling rounds and the final 0
  // add none.
  EXPECT_EQ(clock_->requested().size(), 98u + 50u);
}

// The 403 from the expose call comes back as the result of the whole request, with the server's
// words alone and no status added.
TEST_F(ExposeTest, AFailedExposeCallEndsTheRequest) {
  conflict(R"({"expose":[{"game":"g","version":"1.0"}]})");
  server_->faults().push(Route::Expose, Fault::error(403, "a tester can't release builds"));
  auto answer = move_branch();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().full(), "a tester can't release builds");
}

}  // namespace
}  // namespace torvane::publisher
