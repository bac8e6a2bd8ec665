#include "answer_value.hpp"

namespace torvane::client {

Result<json::Value, json::Error> parse_answer_with_error(std::string_view body) {
  return json::parse<json::Value>(body);
}

std::optional<json::Value> parse_answer(std::string_view body) {
  auto value = parse_answer_with_error(body);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

std::optional<std::string> string_member(const json::Value* object, std::string_view key) {
  const json::Value* member = object ? object->find(key) : nullptr;
  const std::string* text = member ? member->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  return *text;
}

const json::Value* object_member(const json::Value* object, std::string_view key) {
  const json::Value* member = object ? object->find(key) : nullptr;
  return member && member->as_object() ? member : nullptr;
}

}  // namespace torvane::client
