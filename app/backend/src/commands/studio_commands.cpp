/*
 * Passes studio requests to the publisher API and manages the record of a publish. A request must
 * get through the path check, the method check and the making of a client before anything is sent.
 * It then goes out either as a plain call or with expose, which can post a notice on the way and
 * has its answer parsed here.
 */
#include "torvane/backend/commands/studio_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "torvane/backend/studio/publisher_client.hpp"
#include "torvane/http/json.hpp"
#include "torvane/http/request.hpp"
#include "torvane/publisher/expose.hpp"
#include "torvane/publisher/studio_client.hpp"

namespace torvane::backend {

namespace {

constexpr std::string_view API_PREFIX = "/api/";

bool is_forbidden_byte(char c) {
  // Where char is signed, a byte from 0x80 up would be negative and count as a control character.
  // The cast keeps UTF-8 bytes allowed.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F || c == ' ' || c == '\\' || c == '#';
}

// "%2E" or "%2e": a dot the server would decode into a dot segment.
bool holds_encoded_dot(std::string_view path) {
  // The search resumes one character on, so in "%%2e" the second percent sign is still examined. A
  // "%2" at the very end fails the length test.
  for (std::size_t at = path.find('%'); at != std::string_view::npos; at = path.find('%', at + 1)) {
    if (at + 2 < path.size() && path[at + 1] == '2' && (path[at + 2] == 'E' || path[at + 2] == 'e')) return true;
  }
  return false;
}

void post_expose_notice(LauncherState& launcher, std::string_view game, std::string_view version) {
  launcher.with_engine([&](EngineState& engine) {
    post_message(engine, fmt::format("Copying {} {} to the public CDN\u2026", game, version));
  });
  launcher.notify_changed();
}

}  // namespace

bool is_api_path(std::string_view path) {
  if (!path.starts_with(API_PREFIX)) return false;
  // Refuses two dots anywhere, also inside a name such as "a..b", not only as a whole segment.
  if (path.find("..") != std::string_view::npos) return false;
  if (std::any_of(path.begin(), path.end(), is_forbidden_byte)) return false;
  return !holds_encoded_dot(path);
}

asio::awaitable<Result<json::Value, std::string>> studio_request(std::shared_ptr<LauncherState> launcher,
                                                                 std::string method, std::string path,
                                                                 std::optional<json::Value> body, bool expose) {
  if (!is_api_path(path)) co_return fail(std::string(NOT_AN_API_PATH));
  const std::optional<http::Method> parsed = http::Method::from_name(method);
  if (!parsed) co_return fail(std::string(INVALID_HTTP_METHOD));
  auto made = make_publisher_client(launcher);
  if (!made) co_return fail(std::move(made).error());
  // Lives in the coroutine's frame, so it outlasts the awaited request that uses it.
  const publisher::PublisherClient client = std::move(*made);

  if (!expose) {
    auto answer = co_await publisher::call_api(client, *parsed, std::move(path), std::move(body));
    if (!answer) co_return fail(answer.error().to_string());
    co_return std::move(*answer);
  }
  auto notice = [launcher](std::string_view game, std::string_view version) {
    post_expose_notice(*launcher, game, version);
  };
  // This call takes a plain value, so a missing body is sent on as a default JSON value.
  auto answer = co_await publisher::request_with_expose(client, *parsed, std::move(path),
                                                        std::move(body).value_or(json::Value()), notice);
  if (!answer) co_return fail(answer.error().to_string());
  auto value = http::read_json<json::Value>(*answer);
  if (!value) co_return fail(publisher::http_failure(value.error()).to_string());
  co_return std::move(*value);
}

void cancel_publish(LauncherState& launcher) {
  // Only raises the flag and does not wait for the publish to stop. Without a flag, nothing
  // happens.
  launcher.publish_cancel.with([](std::optional<runtime::CancelFlag>& flag) {
    if (flag) flag->cancel();
  });
}

void clear_publish(LauncherState& launcher) {
  launcher.with_engine([](EngineState& engine) {
    // A publish still under way keeps its record.
    if (engine.publish && engine.publish->finished()) engine.publish.reset();
  });
  launcher.notify_changed();
}

}  // namespace torvane::backend
