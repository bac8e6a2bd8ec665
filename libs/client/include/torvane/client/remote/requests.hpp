#pragma once
// What every request of the remote client shares: the JSON POST to the API,
// the turning of an unsuccessful answer into a ClientError, and sending a
// request whose answer is one JSON record.

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/remote/remote_client.hpp"
#include "torvane/http/request.hpp"
#include "torvane/http/response.hpp"
#include "torvane/json/error.hpp"
#include "torvane/json/value.hpp"

namespace torvane::client {

// POST "{api}{path}" with Origin "{api}", `body` as compact JSON (object keys
// in byte order) with Content-Type "application/json", and, given a token, the sensitive
// Authorization "Bearer {token}". A bad address or header value stays inside
// the request and fails it when sent, before any traffic.
http::Request build_json_post(const RemoteClient& client, std::string_view path,
                              std::optional<std::string_view> token, json::Value body);

// A 2xx answer passes unchanged. 404 is NotFound with `context`; 401 and 403
// are Unauthorized with the server's text; anything else is Server with
// "{text} ({status})". The server's text is the string member `error` of a
// JSON object body, else "request failed".
Result<http::Response, ClientError> check_response(http::Response response, std::string_view context);

// The server's text of an unsuccessful answer body (see check_response).
std::string server_error_text(std::string_view body);

// Sends the request, checks the answer with `context` and decodes its whole
// body with `decode` (std::string_view -> Result<T, json::Error>). A failed
// send, and a body that does not decode ("error decoding response body" with
// the JSON reader's message as cause), are Network.
template <class Decode>
auto send_json_request(const RemoteClient& client, http::Request request, std::string_view context, Decode decode)
    -> asio::awaitable<Result<typename std::invoke_result_t<Decode&, std::string_view>::value_type, ClientError>> {
  using T = typename std::invoke_result_t<Decode&, std::string_view>::value_type;
  auto sent = co_await client.send(std::move(request), Fetch::Json);
  if (!sent) co_return fail(ClientError(std::move(sent).error()));
  auto checked = check_response(std::move(sent).value(), context);
  if (!checked) co_return fail(std::move(checked).error());
  auto decoded = checked->json(decode);
  if (!decoded) co_return fail(ClientError(std::move(decoded).error()));
  co_return Result<T, ClientError>(std::move(decoded).value());
}

}  // namespace torvane::client
