/*
 * Reads a command's arguments by key and turns each into the C++ type the command asks for. Every
 * typed reader goes through find, the required ones by way of find_required, so a bytes payload
 * and a missing key are reported alike everywhere. Failures become text naming the key, the
 * command and the cause, and the first failure ends the read.
 */
#include "torvane/backend/commands/arguments.hpp"

#include <fmt/format.h>

#include <variant>

#include "torvane/backend/account/settings_rules.hpp"
#include "torvane/json/unexpected.hpp"

namespace torvane::backend {

namespace {

// The value met, named as the JSON reader names it.
std::string describe(const json::Value& value) {
  if (value.is_null()) return "null";
  if (const bool* b = value.as_bool()) return fmt::format("boolean `{}`", *b);
  if (const json::Number* n = value.as_number()) return json::describe_number(*n);
  if (const std::string* s = value.as_string()) return json::describe_string(*s);
  if (value.as_array()) return "sequence";
  return "map";
}

}  // namespace

// For example, JSON true where text is wanted gives "invalid type: boolean `true`, expected a
// string".
std::string invalid_type_text(const json::Value& met, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(met), expected);
}

std::string CommandArguments::invalid(std::string_view key, std::string_view cause) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

ArgumentResult<const json::Value*> CommandArguments::find(std::string_view key) const {
  // A bytes payload has no keys to search, so even the optional readers fail here instead of
  // reporting an absent value.
  if (std::holds_alternative<std::vector<std::byte>>(arguments_)) {
    return fail(invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                         command_, key)));
  }
  return std::get<json::Value>(arguments_).find(key);
}

ArgumentResult<const json::Value*> CommandArguments::find_required(std::string_view key) const {
  TORVANE_TRY(const json::Value* value, find(key));
  // Only an absent key fails here. A key present with JSON null passes on and is refused by the
  // type check of the reader, as "invalid type: null".
  if (!value) return fail(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  return value;
}

ArgumentResult<std::string> CommandArguments::string(std::string_view key) const {
  TORVANE_TRY(const json::Value* value, find_required(key));
  if (const std::string* text = value->as_string()) return *text;
  return fail(invalid(key, invalid_type_text(*value, "a string")));
}

ArgumentResult<bool> CommandArguments::boolean(std::string_view key) const {
  TORVANE_TRY(const json::Value* value, find_required(key));
  if (const bool* flag = value->as_bool()) return *flag;
  return fail(invalid(key, invalid_type_text(*value, "a boolean")));
}

ArgumentResult<std::optional<std::string>> CommandArguments::optional_string(std::string_view key) const {
  TORVANE_TRY(const json::Value* value, find(key));
  // An absent key and an explicit null both mean no value, while a value of the wrong type is
  // still an error.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (const std::string* text = value->as_string()) return std::optional<std::string>(*text);
  return fail(invalid(key, invalid_type_text(*value, "a string")));
}

ArgumentResult<std::optional<bool>> CommandArguments::optional_boolean(std::string_view key) const {
  TORVANE_TRY(const json::Value* value, find(key));
  if (!value || value->is_null()) return std::optional<bool>();
  if (const bool* flag = value->as_bool()) return std::optional<bool>(*flag);
  return fail(invalid(key, invalid_type_text(*value, "a boolean")));
}

// Takes a value of whatever JSON type and copies it, so the result does not depend on how long the
// arguments live.
ArgumentResult<std::optional<json::Value>> CommandArguments::optional_value(std::string_view key) const {
  TORVANE_TRY(const json::Value* value, find(key));
  if (!value || value->is_null()) return std::optional<json::Value>();
  return std::optional<json::Value>(*value);
}

ArgumentResult<std::vector<std::string>> CommandArguments::string_list(std::string_view key) const {
  TORVANE_TRY(const json::Value* value, find_required(key));
  const json::Value::Array* items = value->as_array();
  if (!items) return fail(invalid(key, invalid_type_text(*value, "a sequence")));
  std::vector<std::string> texts;
  texts.reserve(items->size());
  for (const json::Value& item : *items) {
    const std::string* text = item.as_string();
    // One wrong item fails the whole list, and the message describes that item: ["a", true]
    // reports the boolean, not the sequence.
    if (!text) return fail(invalid(key, invalid_type_text(item, "a string")));
    texts.push_back(*text);
  }
  return texts;
}

ArgumentResult<Settings> CommandArguments::settings(std::string_view key) const {
  TORVANE_TRY(const json::Value* value, find_required(key));
  // The value is written back to JSON text for parse_settings, whose own message becomes the cause
  // when it refuses the settings.
  auto parsed = parse_settings(json::to_json(*value));
  if (!parsed) return fail(invalid(key, parsed.error().message()));
  return std::move(*parsed);
}

}  // namespace torvane::backend
