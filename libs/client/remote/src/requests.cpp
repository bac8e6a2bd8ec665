#include "torvane/client/remote/requests.hpp"

#include <fmt/format.h>

#include "answer_value.hpp"

namespace torvane::client {

http::Request build_json_post(const RemoteClient& client, std::string_view path,
                              std::optional<std::string_view> token, json::Value body) {
  auto request = http::Request::post(client.api() + std::string(path));
  request.header("Origin", client.api());
  request.header("Content-Type", "application/json");
  request.body(json::to_json(body));
  if (token) request.bearer_auth(*token);
  return request;
}

std::string server_error_text(std::string_view body) {
  auto value = parse_answer(body);
  if (auto text = string_member(value ? &*value : nullptr, "error")) return *text;
  return "request failed";
}

Result<http::Response, ClientError> check_response(http::Response response, std::string_view context) {
  const int status = response.status();
  if (response.is_success()) return response;
  if (status == 404) return fail(ClientError::not_found(std::string(context)));
  auto text = server_error_text(response.body());
  if (status == 401 || status == 403) return fail(ClientError::unauthorized(std::move(text)));
  return fail(ClientError::server(fmt::format("{} ({})", text, response.status_text())));
}

}  // namespace torvane::client
