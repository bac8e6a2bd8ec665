#pragma once
// The small JSON objects that requests carry: their string members by key,
// or a record they are declared as.

#include <map>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "answers/call.hpp"
#include "torvane/base/result.hpp"
#include "torvane/json/codec.hpp"

namespace torvane::catalogue_server {

using StringMembers = std::map<std::string, std::string, std::less<>>;

// The string members of a JSON object; other members are skipped. Gives the
// reader's error text for anything that is not one whole JSON object.
Result<StringMembers, std::string> read_string_members(std::string_view body);

// The body as the record T declares it (json/record.hpp), or the 400 answer
// that says why not.
template <class T>
Result<T, Reply> read_body(const Call& call) {
  auto body = json::parse<T>(call.body);
  if (!body) return fail(error_reply(400, fmt::format("invalid body: {}", body.error().to_string())));
  return std::move(*body);
}

}  // namespace torvane::catalogue_server
