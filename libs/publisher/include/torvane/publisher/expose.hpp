#pragma once
// A studio request that the server may refuse with 409 until some version's
// chunks are copied to the public CDN (exposed), or because the target
// version lacks builds that the branch's players need. The expose calls the
// server asks for are made, and then the request is sent once more.

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "torvane/base/error_chain.hpp"
#include "torvane/base/result.hpp"
#include "torvane/http/request.hpp"
#include "torvane/http/response.hpp"
#include "torvane/json/value.hpp"
#include "torvane/publisher/studio_client.hpp"

namespace torvane::publisher {

// A round in which `remaining` does not fall is followed by this wait; after
// EXPOSE_STALLED_ROUNDS such rounds in a row the expose fails.
inline constexpr std::chrono::seconds EXPOSE_STALL_WAIT{1};
inline constexpr int EXPOSE_STALLED_ROUNDS = 100;

// The 409 answer that lists platforms the target version lacks.
struct MissingPlatforms {
  std::vector<std::string> platforms;  // the string items, in order
  std::string message;                 // the answer's `error`, or the default sentence

  PublisherError error() const { return PublisherError(message); }
  friend bool operator==(const MissingPlatforms&, const MissingPlatforms&) = default;
};

struct ExposeItem {
  std::string game;     // empty when the item has no string there
  std::string version;
  friend bool operator==(const ExposeItem&, const ExposeItem&) = default;
};

// Any other 409: "{error} (409 Conflict)", or "conflict" for the error.
struct OtherConflict {
  std::string message;
  friend bool operator==(const OtherConflict&, const OtherConflict&) = default;
};

using Conflict = std::variant<MissingPlatforms, std::vector<ExposeItem>, OtherConflict>;

// What a 409 answer's JSON asks for; the first rule that applies.
Conflict read_conflict(const json::Value& answer);

// Called once per request_with_expose call, with the first item whose expose
// reports work still to do.
using ExposeNotice = std::function<void(std::string_view game, std::string_view version)>;

// Sends `body` (always, null as the text null) with the method and path; a
// 409 that asks for exposing is handled as above and the request is sent a
// second time, whose answer gets no special handling. Gives the final answer
// once check_api_response has accepted it.
asio::awaitable<Result<http::Response, PublisherError>> request_with_expose(const PublisherClient& client,
                                                                           http::Method method, std::string path,
                                                                           json::Value body,
                                                                           ExposeNotice notice = {});

// The same, the final answer decoded by `decode(const http::Response&)`,
// which gives Result<T, http::Error>; its error is the decode error.
template <class Decode>
asio::awaitable<Result<typename std::invoke_result_t<Decode&, const http::Response&>::value_type, PublisherError>>
request_with_expose_as(const PublisherClient& client, http::Method method, std::string path, json::Value body,
                       Decode decode, ExposeNotice notice = {}) {
  using Out = Result<typename std::invoke_result_t<Decode&, const http::Response&>::value_type, PublisherError>;
  auto request = request_with_expose(client, method, std::move(path), std::move(body), std::move(notice));
  auto answer = co_await std::move(request);
  if (!answer) co_return Out(fail(std::move(answer).error()));
  auto decoded = decode(*answer);
  if (!decoded) co_return Out(fail(http_failure(decoded.error())));
  co_return Out(std::move(decoded).value());
}

}  // namespace torvane::publisher
