#pragma once
// The one way the publisher talks to the studio side of the server's API: it
// carries the bearer token, builds every request from the API base and a
// path, turns every answer outside 2xx into the text the user reads, and
// decodes JSON answers. Copies share one HTTP client, so the uploads of a
// publish run at once over pooled connections.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/base/error_chain.hpp"
#include "torvane/base/result.hpp"
#include "torvane/http/client.hpp"
#include "torvane/http/request.hpp"
#include "torvane/http/response.hpp"
#include "torvane/json/value.hpp"
#include "torvane/runtime/clock.hpp"

namespace torvane::publisher {

struct PublisherClient {
  std::string base;                   // the API base without trailing "/"; also the Origin
  std::optional<std::string> token;   // none: no Authorization header
  http::Client http;
  std::shared_ptr<runtime::Clock> clock;  // the waits between upload attempts and expose rounds
};

struct PublisherClientSettings {
  std::string api_url;  // trailing "/" removed
  std::optional<std::string> token;
  std::string user_agent;
  std::shared_ptr<runtime::Clock> clock;  // none: the machine's clock
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};  // whole request, body included
};

// Studio requests follow no redirects: a 3xx answer is refused like any other
// answer outside 2xx. A client that cannot be built (a user agent that is no
// valid header value) is a broken invariant ("http client").
PublisherClient create_publisher_client(asio::any_io_executor executor, PublisherClientSettings settings);

// `path` begins with "/" and may carry a query; values in it are the
// caller's to encode. Never fails by itself: a bad address or header value
// is carried in the request and reported when it is sent.
http::Request build_studio_request(const PublisherClient& client, http::Method method, std::string_view path);

// The answer unchanged when its status is 2xx; otherwise the error text made
// of its body: the server's message (error_description, error or message of
// a JSON object, else the whole body), alone for 401 and 403, else followed
// by " ({status} {reason})".
Result<http::Response, PublisherError> check_api_response(http::Response response);

// A transport or builder error of the HTTP client, with its causes.
PublisherError http_failure(const http::Error& error);

// Sends and passes the answer through check_api_response.
asio::awaitable<Result<http::Response, PublisherError>> send_studio_request(const PublisherClient& client,
                                                                           http::Request request);

// The request with `body` as compact JSON (Content-Type "application/json").
http::Request with_json_body(http::Request request, const json::Value& body);

// One request whose answer is a JSON value of any shape; a 2xx answer that
// is empty or no JSON fails with the HTTP client's decode error.
asio::awaitable<Result<json::Value, PublisherError>> call_api(const PublisherClient& client, http::Method method,
                                                              std::string path, std::optional<json::Value> body);

}  // namespace torvane::publisher
