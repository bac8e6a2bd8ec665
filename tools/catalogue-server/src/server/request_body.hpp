#pragma once
// The small JSON objects that requests carry: their string members by key.

#include <map>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"

namespace torvane::catalogue_server {

using StringMembers = std::map<std::string, std::string, std::less<>>;

// The string members of a JSON object; other members are skipped. Gives the
// reader's error text for anything that is not one whole JSON object.
Result<StringMembers, std::string> read_string_members(std::string_view body);

}  // namespace torvane::catalogue_server
