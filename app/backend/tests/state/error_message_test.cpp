#include "torvane/backend/state/error_message.hpp"

#include <gtest/gtest.h>

#include <string>

#include "torvane/http/error.hpp"

namespace torvane::backend {
namespace {

using client::ClientError;

ClientError network(http::ErrorKind kind, std::string message, std::vector<std::string> causes = {}) {
  return ClientError(http::Error(kind, std::move(message), "http://127.0.0.1:9/api/games", std::move(causes)));
}

TEST(ErrorMessage, SentenceForEachCondition) {
  struct Case {
    const char* name;
    ClientError error;
    std::string sentence;
  };
  const Case cases[] = {
      {"refused_connection", network(http::ErrorKind::Connect, "error sending request", {"Connection refused"}),
       "Can't reach the update server."},
      {"time_limit", network(http::ErrorKind::Timeout, "error sending request", {"operation timed out"}),
       "Can't reach the update server."},
      // Told by kind, never by text: a body cut short says nothing of a time-out.
      {"cut_body_mentioning_a_timeout", network(http::ErrorKind::Body, "error reading body", {"timed out"}),
       ClientError(http::Error(http::ErrorKind::Body, "error reading body", "", {"timed out"})).to_string()},
      {"decode_failure", network(http::ErrorKind::Decode, "error decoding response body"),
       network(http::ErrorKind::Decode, "error decoding response body").to_string()},
      {"whole_megabytes_rounded_down", ClientError::disk_space(1'999'999, 999'999),
       "Not enough disk space. This needs 1 MB and 0 MB is free."},
      {"decimal_megabytes", ClientError::disk_space(5'000'000'000, 4'200'000'000),
       "Not enough disk space. This needs 5000 MB and 4200 MB is free."},
      {"not_found", ClientError::not_found("game list"), "not found: game list"},
      {"unauthorized_is_the_servers_text", ClientError::unauthorized("Token expired."), "Token expired."},
      {"cancelled", ClientError::cancelled(), "cancelled"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_message(c.error), c.sentence) << c.name;
}

}  // namespace
}  // namespace torvane::backend
