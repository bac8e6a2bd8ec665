#include "torvane/client/remote/account.hpp"

#include <fmt/format.h>

#include "answer_value.hpp"
#include "torvane/client/remote/records_json.hpp"
#include "torvane/client/remote/requests.hpp"
#include "torvane/client/remote/url.hpp"
#include "torvane/json/value.hpp"

namespace torvane::client {
namespace {

// The body of a request whose answer is not read: send, then check.
asio::awaitable<Result<void, ClientError>> send_and_check(const RemoteClient& client, http::Request request,
                                                          std::string_view context) {
  auto sent = co_await client.send(std::move(request), Fetch::Json);
  if (!sent) co_return fail(ClientError(std::move(sent).error()));
  auto checked = check_response(std::move(sent).value(), context);
  if (!checked) co_return fail(std::move(checked).error());
  co_return Result<void, ClientError>();
}

json::Value empty_object() { return json::Value::Object{}; }

}  // namespace

asio::awaitable<Result<DeviceCode, ClientError>> request_device_code(const RemoteClient& client) {
  json::Value::Object body{{"client_id", CLIENT_ID}};
  auto request = build_json_post(client, "/api/auth/device/code", std::nullopt, std::move(body));
  co_return co_await send_json_request(client, std::move(request), "sign-in", parse_device_code);
}

Result<DeviceTokenPoll, ClientError> classify_token_poll(int status, std::string_view body) {
  auto value = parse_answer(body);  // a body that does not parse counts as null
  const json::Value* answer = value ? &*value : nullptr;
  if (status >= 200 && status <= 299) {
    if (auto token = string_member(answer, "access_token")) {
      return DeviceTokenPoll{DeviceTokenPoll::Token{std::move(*token)}};
    }
    return fail(ClientError::server("no access token"));
  }
  const std::string error = string_member(answer, "error").value_or("");
  if (error == "authorization_pending") return DeviceTokenPoll{DeviceTokenPoll::Pending{}};
  if (error == "slow_down") return DeviceTokenPoll{DeviceTokenPoll::SlowDown{}};
  if (error == "access_denied") return DeviceTokenPoll{DeviceTokenPoll::Denied{}};
  if (error == "expired_token") return DeviceTokenPoll{DeviceTokenPoll::Expired{}};
  return fail(ClientError::server(string_member(answer, "error_description").value_or(error)));
}

asio::awaitable<Result<DeviceTokenPoll, ClientError>> poll_device_token(const RemoteClient& client,
                                                                        std::string_view device_code) {
  json::Value::Object body{
      {"client_id", CLIENT_ID},
      {"device_code", device_code},
      {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
  };
  auto request = build_json_post(client, "/api/auth/device/token", std::nullopt, std::move(body));
  auto sent = co_await client.send(std::move(request), Fetch::Json);
  if (!sent) co_return fail(ClientError(std::move(sent).error()));
  co_return classify_token_poll(sent->status(), sent->body());
}

asio::awaitable<Result<Account, ClientError>> fetch_account(const RemoteClient& client, std::string_view token) {
  auto request = http::Request::get(client.api() + "/api/me");
  request.bearer_auth(token);
  auto sent = co_await client.send(std::move(request), Fetch::Json);
  if (!sent) co_return fail(ClientError(std::move(sent).error()));
  auto checked = check_response(std::move(sent).value(), "account");
  if (!checked) co_return fail(std::move(checked).error());
  auto value = checked->json([](std::string_view body) -> Result<json::Value, std::string> {
    auto parsed = parse_answer_with_error(body);
    if (!parsed) return fail(std::move(parsed).error().to_string());
    return std::move(parsed).value();
  });
  if (!value) co_return fail(ClientError(std::move(value).error()));
  const json::Value* user = object_member(&*value, "user");
  co_return Account{string_member(user, "email").value_or(""), string_member(user, "name").value_or("")};
}

asio::awaitable<Result<void, ClientError>> request_sign_out(const RemoteClient& client, std::string_view token) {
  auto request = build_json_post(client, "/api/auth/sign-out", token, empty_object());
  co_return co_await send_and_check(client, std::move(request), "sign-out");
}

asio::awaitable<Result<void, ClientError>> request_join_channel(const RemoteClient& client, std::string_view token,
                                                                std::string_view slug, std::string_view channel) {
  auto path = fmt::format("/api/games/{}/channels/{}/join", percent_encode(slug), percent_encode(channel));
  auto request = build_json_post(client, path, token, empty_object());
  co_return co_await send_and_check(client, std::move(request), "branch");
}

}  // namespace torvane::client
