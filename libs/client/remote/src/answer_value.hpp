#pragma once
// The few answers that are looked at member by member rather than read into a
// record (an error answer's `error`, the token poll, the account) are read as
// a general JSON value first; a body that is not one whole JSON document
// gives none.

#include <optional>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/json/error.hpp"
#include "torvane/json/value.hpp"

namespace torvane::client {

// The whole body as one JSON value, or the JSON reader's error.
Result<json::Value, json::Error> parse_answer_with_error(std::string_view body);
// The same, with none for any failure.
std::optional<json::Value> parse_answer(std::string_view body);

// The member `key` of an object when it is a JSON string; none for anything else.
std::optional<std::string> string_member(const json::Value* object, std::string_view key);
// The member `key` of an object when it is an object itself.
const json::Value* object_member(const json::Value* object, std::string_view key);

}  // namespace torvane::client
