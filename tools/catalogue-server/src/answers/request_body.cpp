/*
 * Collects the string members of a request's JSON object in one pass over a json::Reader, and
 * turns a failure at any point into the reader's error text.
 */
#include "answers/request_body.hpp"

#include "torvane/json/reader.hpp"

namespace torvane::catalogue_server {
namespace {

Result<StringMembers, json::Error> read_object(json::Reader& reader) {
  if (reader.peek_after_whitespace() != '{') return fail(reader.invalid_type("a map"));
  TORVANE_TRY_VOID(reader.enter());
  StringMembers members;
  bool first = true;
  while (true) {
    TORVANE_TRY(bool more, reader.next_key(first));
    if (!more) break;
    TORVANE_TRY(auto key_view, reader.parse_string());
    std::string key(key_view);
    TORVANE_TRY_VOID(reader.colon());
    // A value of another type is skipped, so a numeric client_id reads as missing.
    if (reader.peek_after_whitespace() == '"') {
      reader.eat();
      TORVANE_TRY(auto value, reader.parse_string());
      // A repeated key keeps its last string: {"a":"1","a":"2"} gives 2.
      members.insert_or_assign(std::move(key), std::string(value));
    } else {
      TORVANE_TRY_VOID(reader.skip_value());
    }
  }
  TORVANE_TRY_VOID(reader.end_object());
  reader.leave();
  TORVANE_TRY_VOID(reader.end_document());
  return members;
}

}  // namespace

Result<StringMembers, std::string> read_string_members(std::string_view body) {
  json::Reader reader(body);
  auto members = read_object(reader);
  if (!members) return fail(members.error().to_string());
  return std::move(*members);
}

}  // namespace torvane::catalogue_server
