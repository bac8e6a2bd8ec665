#include "torvane/client/remote/grant.hpp"

#include "torvane/base/result.hpp"
#include "torvane/client/remote/digest.hpp"
#include "torvane/json/reader.hpp"

namespace torvane::client {
namespace {

// The payload's reasons for refusal are never shown, so every failure is the
// same empty marker; the JSON reader's own errors are folded into it.
struct Refused {};
template <class T>
using Read = Result<T, Refused>;

template <class T>
Read<T> checked(Result<T, json::Error> result) {
  if (!result) return fail(Refused{});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

Read<std::string> read_text(json::Reader& reader) {
  if (reader.peek_after_whitespace() != '"') return fail(Refused{});
  reader.eat();
  TORVANE_TRY(std::string_view text, checked(reader.parse_string()));
  return std::string(text);
}

Read<std::uint64_t> read_exp(json::Reader& reader) {
  TORVANE_TRY(json::Number number, checked(reader.read_number("u64")));
  if (number.kind != json::Number::Kind::UnsignedInteger) return fail(Refused{});
  return number.u;
}

// A JSON object read into a map; a repeated key keeps its last value.
template <class Map, class ReadValue>
Read<Map> read_map(json::Reader& reader, ReadValue read_value) {
  if (reader.peek_after_whitespace() != '{') return fail(Refused{});
  TORVANE_TRY_VOID(checked(reader.enter()));
  Map map;
  bool first = true;
  for (;;) {
    TORVANE_TRY(bool more, checked(reader.next_key(first)));
    if (!more) break;
    TORVANE_TRY(std::string_view key_view, checked(reader.parse_string()));
    std::string key(key_view);
    TORVANE_TRY_VOID(checked(reader.colon()));
    TORVANE_TRY(auto value, read_value(reader));
    map.insert_or_assign(std::move(key), std::move(value));
  }
  TORVANE_TRY_VOID(checked(reader.end_object()));
  reader.leave();
  return map;
}

Read<GrantGames> read_games(json::Reader& reader) {
  return read_map<GrantGames>(reader, [](json::Reader& r) { return read_map<GrantChannels>(r, read_text); });
}

struct Payload {
  std::uint64_t exp = 0;
  GrantGames games;
};

Read<Payload> read_payload_object(json::Reader& reader) {
  TORVANE_TRY_VOID(checked(reader.enter()));
  std::optional<std::uint64_t> exp;
  std::optional<GrantGames> games;
  bool first = true;
  for (;;) {
    TORVANE_TRY(bool more, checked(reader.next_key(first)));
    if (!more) break;
    TORVANE_TRY(std::string_view key_view, checked(reader.parse_string()));
    const std::string key(key_view);
    TORVANE_TRY_VOID(checked(reader.colon()));
    if (key == "exp") {
      if (exp) return fail(Refused{});
      TORVANE_TRY(auto value, read_exp(reader));
      exp = value;
    } else if (key == "games") {
      if (games) return fail(Refused{});
      TORVANE_TRY(auto value, read_games(reader));
      games = std::move(value);
    } else {
      TORVANE_TRY_VOID(checked(reader.skip_value()));
    }
  }
  TORVANE_TRY_VOID(checked(reader.end_object()));
  reader.leave();
  if (!exp || !games) return fail(Refused{});
  return Payload{*exp, std::move(*games)};
}

Read<Payload> read_payload_array(json::Reader& reader) {
  TORVANE_TRY_VOID(checked(reader.enter()));
  bool first = true;
  TORVANE_TRY(bool has_exp, checked(reader.next_element(first)));
  if (!has_exp) return fail(Refused{});
  TORVANE_TRY(auto exp, read_exp(reader));
  TORVANE_TRY(bool has_games, checked(reader.next_element(first)));
  if (!has_games) return fail(Refused{});
  TORVANE_TRY(auto games, read_games(reader));
  TORVANE_TRY_VOID(checked(reader.end_array()));
  reader.leave();
  return Payload{exp, std::move(games)};
}

Read<Payload> read_payload(std::string_view document) {
  json::Reader reader(document);
  Read<Payload> payload = fail(Refused{});
  switch (reader.peek_after_whitespace()) {
    case '{': payload = read_payload_object(reader); break;
    case '[': payload = read_payload_array(reader); break;
    default: return fail(Refused{});
  }
  if (!payload) return payload;
  TORVANE_TRY_VOID(checked(reader.end_document()));
  return payload;
}

}  // namespace

bool Grant::covers(std::string_view slug, std::string_view channel) const {
  auto game = games.find(slug);
  return game != games.end() && game->second.contains(channel);
}

std::optional<Grant> read_grant_token(std::string_view token) {
  auto encoded = token.substr(0, token.find('.'));
  auto document = decode_base64url(encoded);
  if (!document) return std::nullopt;
  auto payload = read_payload(*document);
  if (!payload) return std::nullopt;
  return Grant{std::string(token), std::move(payload->games), payload->exp};
}

}  // namespace torvane::client
