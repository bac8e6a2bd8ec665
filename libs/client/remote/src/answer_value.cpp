#include "answer_value.hpp"

#include "torvane/base/result.hpp"
#include "torvane/json/reader.hpp"

namespace torvane::client {
namespace {

using Read = Result<void, json::Error>;

Read read_value(json::Reader& reader, AnswerValue& out);

Read read_object(json::Reader& reader, AnswerValue& out) {
  TORVANE_TRY_VOID(reader.enter());
  out.kind = AnswerValue::Kind::Object;
  bool first = true;
  for (;;) {
    TORVANE_TRY(bool more, reader.next_key(first));
    if (!more) break;
    TORVANE_TRY(std::string_view key, reader.parse_string());
    std::string name(key);
    TORVANE_TRY_VOID(reader.colon());
    AnswerValue member;
    TORVANE_TRY_VOID(read_value(reader, member));
    out.members.insert_or_assign(std::move(name), std::move(member));
  }
  TORVANE_TRY_VOID(reader.end_object());
  reader.leave();
  return {};
}

Read read_array(json::Reader& reader) {
  TORVANE_TRY_VOID(reader.enter());
  bool first = true;
  for (;;) {
    TORVANE_TRY(bool more, reader.next_element(first));
    if (!more) break;
    AnswerValue ignored;
    TORVANE_TRY_VOID(read_value(reader, ignored));
  }
  TORVANE_TRY_VOID(reader.end_array());
  reader.leave();
  return {};
}

Read read_value(json::Reader& reader, AnswerValue& out) {
  const int c = reader.peek_after_whitespace();
  switch (c) {
    case '{': return read_object(reader, out);
    case '[': return read_array(reader);
    case '"': {
      reader.eat();
      TORVANE_TRY(std::string_view text, reader.parse_string());
      out.kind = AnswerValue::Kind::String;
      out.text = std::string(text);
      return {};
    }
    case 't': reader.eat(); return reader.parse_ident("rue");
    case 'f': reader.eat(); return reader.parse_ident("alse");
    case 'n': reader.eat(); return reader.parse_ident("ull");
    default: {
      TORVANE_TRY(json::Number ignored, reader.read_number("a value"));
      (void)ignored;
      return {};
    }
  }
}

}  // namespace

Result<AnswerValue, json::Error> parse_answer_with_error(std::string_view body) {
  json::Reader reader(body);
  AnswerValue value;
  TORVANE_TRY_VOID(read_value(reader, value));
  TORVANE_TRY_VOID(reader.end_document());
  return value;
}

std::optional<AnswerValue> parse_answer(std::string_view body) {
  auto value = parse_answer_with_error(body);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

std::optional<std::string> string_member(const AnswerValue* object, std::string_view key) {
  if (object == nullptr || object->kind != AnswerValue::Kind::Object) return std::nullopt;
  auto found = object->members.find(key);
  if (found == object->members.end() || found->second.kind != AnswerValue::Kind::String) return std::nullopt;
  return found->second.text;
}

const AnswerValue* object_member(const AnswerValue* object, std::string_view key) {
  if (object == nullptr || object->kind != AnswerValue::Kind::Object) return nullptr;
  auto found = object->members.find(key);
  if (found == object->members.end() || found->second.kind != AnswerValue::Kind::Object) return nullptr;
  return &found->second;
}

}  // namespace torvane::client
