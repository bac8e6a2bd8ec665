/*
 * Sends a studio request and, when the server answers 409, works out what stands in the way. The
 * conflict body is read into one of three outcomes: missing platforms, a list of versions to
 * expose, or some other conflict. Only the list leads on: its items are exposed one after another,
 * and then the first request is sent once more with the same body. A failure on the way ends the
 * whole call.
 */
#include "torvane/publisher/expose.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "torvane/http/json.hpp"
#include "torvane/http/url.hpp"

namespace torvane::publisher {
namespace {

constexpr std::string_view DEFAULT_MISSING_PLATFORMS = "Some platforms have no build in that version.";

// A missing key yields a shared null value instead of a null pointer, so callers can chain
// as_string() or as_array() without testing first. The static lives for the whole program, so the
// returned reference to it stays valid.
const json::Value& member(const json::Value& value, std::string_view key) {
  static const json::Value null_value;
  const json::Value* found = value.find(key);
  return found ? *found : null_value;
}

std::string string_or_empty(const json::Value& value, std::string_view key) {
  const std::string* text = member(value, key).as_string();
  return text ? *text : std::string();
}

// `remaining` of 1 or more as a JSON integer; anything else means done.
std::optional<std::uint64_t> work_left(const json::Value& answer) {
  // Only the unsigned integer kind counts: 2.5, -1 and the text "2" all give nullopt, just as 0
  // and an absent key do.
  const json::Number* number = member(answer, "remaining").as_number();
  if (number == nullptr || number->kind != json::Number::Kind::UnsignedInteger || number->u == 0) return std::nullopt;
  return number->u;
}

http::Request json_request(const PublisherClient& client, http::Method method, std::string_view path,
                           const json::Value& body) {
  return with_json_body(build_studio_request(client, method, path), body);
}

// Expose calls for one item until the server reports nothing left. Repeated
// at once while `remaining` falls; a round in which it does not is followed
// by a wait, and too many of those in a row fail the call.
asio::awaitable<Result<void, PublisherError>> expose_item(const PublisherClient& client, const ExposeItem& item,
                                                          const ExposeNotice& notice, bool& noticed) {
  const std::string path = fmt::format("/api/games/{}/versions/{}/expose", http::percent_encode(item.game),
                                       http::percent_encode(item.version));
  // Empty in the first round, so the first count has nothing to be compared with and can't be a
  // stall.
  std::optional<std::uint64_t> previous;
  int stalled = 0;
  for (;;) {
    auto call = call_api(client, http::Method::Post, path, json::Value(json::Value::Object{}));
    TORVANE_CO_TRY(json::Value answer, co_await std::move(call));
    const std::optional<std::uint64_t> left = work_left(answer);
    if (!left) co_return Result<void, PublisherError>();
    // `noticed` is shared by all items of one request, so the notice is given at most once, for
    // the first item that still has work after a call.
    if (!noticed && notice) notice(item.game, item.version);
    noticed = true;
    if (previous && *left >= *previous) {
      // With counts 9, 7, 7 the third round is the first stalled one. The round that reaches the
      // limit fails without waiting, so a limit of 100 means 99 waits.
      if (++stalled == EXPOSE_STALLED_ROUNDS) {
        co_return fail(PublisherError(fmt::format("exposing {} {} is not finishing: {} still to do after {} rounds",
                                                  item.game, item.version, *left, EXPOSE_STALLED_ROUNDS)));
      }
      co_await client.clock->sleep_for(EXPOSE_STALL_WAIT);
    } else {
      stalled = 0;
    }
    // Updated after a stalled round too, so each count is compared with the one just before it,
    // not with the lowest so far.
    previous = left;
  }
}

}  // namespace

Conflict read_conflict(const json::Value& answer) {
  const json::Value& error = member(answer, "error");
  // Checked before `expose`, so an answer with both lists is read as missing platforms. An empty
  // array is enough to choose this case.
  if (const json::Value::Array* listed = member(answer, "missing_platforms").as_array()) {
    MissingPlatforms missing;
    for (const json::Value& item : *listed) {
      if (const std::string* platform = item.as_string()) missing.platforms.push_back(*platform);
    }
    // The default text stands in only when `error` is absent or not a string; an empty string is
    // kept as the message.
    missing.message = error.as_string() ? *error.as_string() : std::string(DEFAULT_MISSING_PLATFORMS);
    return missing;
  }
  if (const json::Value::Array* items = member(answer, "expose").as_array()) {
    std::vector<ExposeItem> expose;
    // Elements without usable texts are kept as items with empty fields, so the list keeps its
    // length.
    for (const json::Value& item : *items) expose.push_back({string_or_empty(item, "game"), string_or_empty(item, "version")});
    return expose;
  }
  return OtherConflict{fmt::format("{} (409 Conflict)", error.as_string() ? *error.as_string() : "conflict")};
}

asio::awaitable<Result<http::Response, PublisherError>> request_with_expose(const PublisherClient& client,
                                                                           http::Method method, std::string path,
                                                                           json::Value body, ExposeNotice notice) {
  auto first = client.http.send(json_request(client, method, path, body));
  auto answer = co_await std::move(first);
  // Sent through the plain http client because send_studio_request would turn the 409 into an
  // error and lose the body needed below.
  if (!answer) co_return fail(http_failure(answer.error()));
  if (answer->status() != 409) co_return check_api_response(std::move(*answer));

  auto conflict_body = http::read_json<json::Value>(*answer);
  if (!conflict_body) co_return fail(http_failure(conflict_body.error()));
  Conflict conflict = read_conflict(*conflict_body);
  if (auto* missing = std::get_if<MissingPlatforms>(&conflict)) co_return fail(missing->error());
  if (auto* other = std::get_if<OtherConflict>(&conflict)) co_return fail(PublisherError(std::move(other->message)));

  bool noticed = false;
  for (const ExposeItem& item : std::get<std::vector<ExposeItem>>(conflict)) {
    auto exposing = expose_item(client, item, notice, noticed);
    TORVANE_CO_TRY_VOID(co_await std::move(exposing));
  }
  // Goes through the ordinary check, so a second 409 becomes an error and its `expose` list starts
  // no further rounds.
  auto second = send_studio_request(client, json_request(client, method, path, body));
  co_return co_await std::move(second);
}

}  // namespace torvane::publisher
