// The studio client: error answers become the texts users read, requests
// carry the Origin and the token (or nothing is sent), and no redirect is
// followed.

#include <gtest/gtest.h>

#include "publisher_fixture.hpp"
#include "torvane/catalogue_server/faults.hpp"

namespace torvane::publisher {
namespace {

namespace server = torvane::catalogue_server;
using namespace std::chrono_literals;
using server::Fault;
using server::Route;

// Calls check_api_response on answers built by hand, with no server. The rows fix an order of
// choice: a text "error_description" goes before "error", and an "error" that is not text (the 5)
// gives way to "message". A body that is not wholly a JSON object is shown raw, so trailing text
// after valid JSON brings back all of it. The 401 and 403 rows expect no status suffix. In the
// last row the unfinished sequence C3 and the stray FF each become EF BF BD, the UTF-8 replacement
// character.
TEST(CheckApiResponse, TurnsEveryAnswerOutside2xxIntoTheServersMessage) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: accepted
  } cases[] = {
      {200, "not even read", ""},
      {204, "", ""},
      {404, R"({"error":"gone","error_description":"no such game"})", "no such game (404 Not Found)"},
      {401, R"({"error":"invalid token"})", "invalid token"},
      {403, "", ""},
      {500, R"({"error":5,"message":"disk full"})", "disk full (500 Internal Server Error)"},
      {502, "upstream down", "upstream down (502 Bad Gateway)"},
      {409, "", " (409 Conflict)"},
      {409, "[1,2]", "[1,2] (409 Conflict)"},
      {409, R"({"error":""})", " (409 Conflict)"},
      {400, R"({"error":"bad"} trailing)", R"({"error":"bad"} trailing (400 Bad Request))"},
      {599, "odd", "odd (599 <unknown status code>)"},
      {302, "", " (302 Found)"},
      {500, "caf\xc3 \xff!", "caf\xef\xbf\xbd \xef\xbf\xbd! (500 Internal Server Error)"},
  };
  for (const auto& c : cases) {
    auto checked = check_api_response(http::Response(c.status, {}, {}, c.body));
    // The status is tested too because the 403 row also has an empty error text, yet must be
    // refused.
    if (c.error.empty() && c.status < 300) {
      ASSERT_TRUE(checked) << c.status;
      // "not even read" is not JSON, so this also shows that an accepted body passes through
      // unparsed.
      EXPECT_EQ(checked->body(), c.body);
    } else {
      ASSERT_FALSE(checked) << c.status << " " << c.body;
      EXPECT_EQ(checked.error().full(), c.error);
    }
  }
}

class StudioClientTest : public test::PublisherTest {};

TEST_F(StudioClientTest, ARequestCarriesTheOriginAndTheTokenToTheBaseWithOneSlash) {
  auto client = make_client(server_->base_url() + "//", token_);
  // Both trailing slashes must go: the path brings its own leading one, and the Origin checked
  // below equals the trimmed base.
  EXPECT_EQ(client.base, server_->base_url());
  auto answer = run(call_api(client, http::Method::Post, "/api/games/g/chunks/missing", json::Value(json::Value::Object{{"hashes", json::Value::Array{}}})));
  ASSERT_TRUE(answer) << answer.error().full();
  auto logged = server_->log().all();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].target, "/api/games/g/chunks/missing");
  EXPECT_EQ(*logged[0].header("Origin"), server_->base_url());
  EXPECT_EQ(*logged[0].header("Authorization"), "Bearer " + token_);
  EXPECT_EQ(*logged[0].header("Content-Type"), "application/json");
  EXPECT_EQ(logged[0].body, R"({"hashes":[]})");
}

TEST_F(StudioClientTest, AHeaderValueWithALineFeedSendsNothing) {
  // The line feed (0x0A) is below 0x20 and so invalid in a header value. The request enters its
  // failed state, and sending it returns that error without network traffic.
  auto client = make_client(server_->base_url(), "token\nX-Injected: 1");
  auto answer = run(call_api(client, http::Method::Post, "/api/games/g/versions/1.0/expose", json::Value(json::Value::Object{})));
  ASSERT_FALSE(answer);
  // The text names the header but not its value, so the token stays out of messages.
  EXPECT_EQ(answer.error().full(), "could not build the request: invalid value for header `Authorization`");
  EXPECT_TRUE(server_->log().all().empty());
}

TEST_F(StudioClientTest, AJsonAnswerIsAnyValueButNeverAnEmptyBody) {
  // The answers are used in the order pushed: the first call gets null, the second the empty body.
  server_->faults().push(Route::Expose, Fault::answer(200, "null", "application/json"));
  server_->faults().push(Route::Expose, Fault::answer(200, "", "application/json"));
  const std::string path = "/api/games/g/versions/1.0/expose";
  auto null_answer = run(call_api(client_, http::Method::Post, path, std::nullopt));
  ASSERT_TRUE(null_answer) << null_answer.error().full();
  EXPECT_TRUE(null_answer->is_null());
  auto empty = run(call_api(client_, http::Method::Post, path, std::nullopt));
  ASSERT_FALSE(empty);
  // Only the top message is compared, as the JSON reader's own text is a cause and would appear in
  // full().
  EXPECT_EQ(empty.error().message(), "error decoding response body");
  // Without a body the request has neither a body nor a content type.
  auto logged = requests("POST", path);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].body, "");
  EXPECT_EQ(logged[0].header("Content-Type"), nullptr);
}

TEST_F(StudioClientTest, AnErrorAnswerCutShortHasAnEmptyMessage) {
  // For a status of 400 and up, the client hands over a cut body as an empty one instead of
  // failing with a body error. The check then words it like the empty 409 row above.
  server_->faults().push(Route::MissingChunks, Fault::cut_answer(500, R"({"error":"the disk is full"})", 5));
  auto answer = run(call_api(client_, http::Method::Post, "/api/games/g/chunks/missing",
                             json::Value(json::Value::Object{{"hashes", json::Value::Array{}}})));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().full(), " (500 Internal Server Error)");
}

}  // namespace
}  // namespace torvane::publisher
