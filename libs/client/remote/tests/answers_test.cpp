// How answers become outcomes, without a server: check_response's status
// table and the token poll's outcome table.
#include <gtest/gtest.h>

#include "torvane/client/remote/account.hpp"
#include "torvane/client/remote/requests.hpp"

namespace torvane::client {
namespace {

http::Response answer(int status, std::string body) {
  return http::Response(status, *http::Url::parse("http://127.0.0.1:1/x"), {}, std::move(body));
}

TEST(CheckResponse, StatusTable) {
  struct Case {
    int status;
    std::string body;
    std::string display;  // empty: passes
  };
  const Case cases[] = {
      {404, R"({"error":"no such game"})", "not found: game list"},
      {403, "<html>", "request failed"},
      {401, R"({"error":""})", ""},
      {401, R"({"error":"token expired"})", "token expired"},
      {500, R"({"error":"disk on fire"})", "server error: disk on fire (500 Internal Server Error)"},
      {500, R"({"error":5})", "server error: request failed (500 Internal Server Error)"},
      {503, R"(["error"])", "server error: request failed (503 Service Unavailable)"},
      {502, R"({"error":"a","error":"b"})", "server error: b (502 Bad Gateway)"},
      {599, "", "server error: request failed (599 <unknown status code>)"},
      {400, R"({"error":"bad"} x)", "server error: request failed (400 Bad Request)"},
  };
  for (const auto& c : cases) {
    auto checked = check_response(answer(c.status, c.body), "game list");
    ASSERT_FALSE(checked) << c.status;
    EXPECT_EQ(checked.error().to_string(), c.display) << c.status << " " << c.body;
  }
  auto unauthorized = check_response(answer(403, "{}"), "x");
  EXPECT_TRUE(unauthorized.error().is<ClientError::Unauthorized>());

  for (int status : {200, 204, 299}) {
    auto passed = check_response(answer(status, "body"), "x");
    ASSERT_TRUE(passed) << status;
    EXPECT_EQ(passed->body(), "body");
  }
}

TEST(TokenPoll, OutcomeTable) {
  using P = DeviceTokenPoll;
  struct Case {
    int status;
    std::string body;
    int outcome;         // index into DeviceTokenPoll::Outcome, or -1: Server error
    std::string detail;  // the token, or the Server text
  };
  const Case cases[] = {
      {200, R"({"access_token":"tok-1"})", 2, "tok-1"},
      {200, R"({"error":"authorization_pending"})", -1, "no access token"},
      {200, R"({"access_token":7})", -1, "no access token"},
      {400, R"({"error":"authorization_pending"})", 0, ""},
      {400, R"({"error":"slow_down"})", 1, ""},
      {403, R"({"error":"access_denied"})", 3, ""},
      {400, R"({"error":"expired_token"})", 4, ""},
      {404, R"({"error":"authorization_pending"})", 0, ""},  // no check_response here
      {400, R"({"error":"Slow_Down"})", -1, "Slow_Down"},
      {400, R"({"error":"Slow_Down","error_description":"calm down"})", -1, "calm down"},
      {400, R"({"error":"x","error_description":""})", -1, ""},
      {400, R"({"error":"x","error_description":3})", -1, "x"},
      {500, "not json", -1, ""},
  };
  for (const auto& c : cases) {
    auto poll = classify_token_poll(c.status, c.body);
    if (c.outcome < 0) {
      ASSERT_FALSE(poll) << c.body;
      ASSERT_TRUE(poll.error().is<ClientError::Server>());
      EXPECT_EQ(poll.error().as<ClientError::Server>()->text, c.detail) << c.body;
      continue;
    }
    ASSERT_TRUE(poll) << c.body;
    EXPECT_EQ(static_cast<int>(poll->outcome.index()), c.outcome) << c.body;
    if (auto* token = std::get_if<P::Token>(&poll->outcome)) {
      EXPECT_EQ(token->access_token, c.detail);
    }
  }
}

}  // namespace
}  // namespace torvane::client
