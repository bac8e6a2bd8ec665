#pragma once
// Reading an answer's body as one JSON document of type T through libs/json.
// A body that does not read as T fails with "error decoding response body",
// the JSON reader's message (with its line and column) as the cause.

#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/http/error.hpp"
#include "torvane/http/response.hpp"
#include "torvane/json/codec.hpp"

namespace torvane::http {

template <class T>
Result<T, Error> read_json(const Response& response) {
  return response.json([](std::string_view body) { return json::parse<T>(body); });
}

}  // namespace torvane::http
