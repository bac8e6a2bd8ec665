/*
 * Holds the shared ground of the studio API calls: creating the client, building requests with
 * origin and token, sending them, and turning failures into PublisherError. Requests go from
 * build_studio_request, with an optional JSON body, to send_studio_request, which checks the
 * status. call_api joins these steps and reads the answer as JSON. Nothing here retries; callers
 * that want that do it themselves.
 */
#include "torvane/publisher/studio_client.hpp"

#include <fmt/format.h>

#include "torvane/base/panic.hpp"
#include "torvane/base/text.hpp"
#include "torvane/http/json.hpp"
#include "torvane/http/status.hpp"
#include "torvane/json/codec.hpp"

namespace torvane::publisher {
namespace {

// Paths given to build_studio_request begin with a slash, so the base must not end in one. Several
// are removed, and a text of slashes alone becomes empty.
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The server's own words in an error answer's body.
std::string server_message(std::string_view body) {
  // Decoded leniently, so a body that isn't valid UTF-8 still yields a readable message.
  std::string text = decode_utf8_lossy(body);
  auto parsed = json::parse<json::Value>(text);
  if (!parsed) return text;
  // The first of these keys that holds a string wins, even an empty one. A key with another type
  // is passed over; when none fits, the whole body is the message.
  for (std::string_view key : {"error_description", "error", "message"}) {
    const json::Value* member = parsed->find(key);
    if (member != nullptr && member->as_string() != nullptr) return *member->as_string();
  }
  return text;
}

}  // namespace

PublisherClient create_publisher_client(asio::any_io_executor executor, PublisherClientSettings settings) {
  http::ClientOptions options;
  options.user_agent = std::move(settings.user_agent);
  options.timeout = settings.timeout;
  // No connect limit of its own: the whole-request limit covers connecting.
  options.connect_timeout = settings.timeout;
  // A redirect comes back as an ordinary answer, so it is judged by its own status.
  options.follow_redirects = false;
  auto http = http::Client::create(std::move(executor), std::move(options));
  // A client that can't be created ends in a panic, so callers get no error to handle.
  if (!http) panic("http client");
  // The process's real clock lives forever: an owner-less handle suffices.
  auto clock = settings.clock ? std::move(settings.clock)
                              : std::shared_ptr<runtime::Clock>(std::shared_ptr<void>(), &runtime::steady_clock());
  return PublisherClient{std::string(without_trailing_slashes(settings.api_url)), std::move(settings.token),
                         std::move(*http), std::move(clock)};
}

// The path is appended to the base as it stands, so variable parts must already be encoded.
// Without a token no authorization header is set.
http::Request build_studio_request(const PublisherClient& client, http::Method method, std::string_view path) {
  http::Request request(method, client.base + std::string(path));
  request.header("Origin", client.base);
  if (client.token) request.bearer_auth(*client.token);
  return request;
}

Result<http::Response, PublisherError> check_api_response(http::Response response) {
  if (response.is_success()) return response;
  std::string message = server_message(response.take_body());
  // For these two statuses the server's words stand alone. Others get the status added: "taken"
  // with 409 becomes "taken (409 Conflict)".
  if (response.status() == 401 || response.status() == 403) return fail(PublisherError(std::move(message)));
  return fail(PublisherError(fmt::format("{} ({})", message, http::status_text(response.status()))));
}

PublisherError http_failure(const http::Error& error) { return error.chain(); }

asio::awaitable<Result<http::Response, PublisherError>> send_studio_request(const PublisherClient& client,
                                                                           http::Request request) {
  auto sending = client.http.send(std::move(request));
  auto answer = co_await std::move(sending);
  if (!answer) co_return fail(http_failure(answer.error()));
  co_return check_api_response(std::move(*answer));
}

http::Request with_json_body(http::Request request, const json::Value& body) {
  request.header("Content-Type", "application/json");
  request.body(json::to_json(body));
  return request;
}

// No body at all differs from an empty object, which is sent as {}. The answer must be JSON even
// on success, or the call fails.
asio::awaitable<Result<json::Value, PublisherError>> call_api(const PublisherClient& client, http::Method method,
                                                              std::string path, std::optional<json::Value> body) {
  http::Request request = build_studio_request(client, method, path);
  if (body) request = with_json_body(std::move(request), *body);
  auto sending = send_studio_request(client, std::move(request));
  auto answer = co_await std::move(sending);
  if (!answer) co_return fail(std::move(answer).error());
  auto value = http::read_json<json::Value>(*answer);
  if (!value) co_return fail(http_failure(value.error()));
  co_return std::move(*value);
}

}  // namespace torvane::publisher
