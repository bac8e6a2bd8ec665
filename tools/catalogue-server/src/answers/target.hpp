#pragma once
// A request target split as it was sent: the path at each raw "/" before
// percent-decoding (so "%2F" stays inside its segment), and the query with
// "+" read as a blank and "%2B" as "+", as form decoding does.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvane::catalogue_server {

struct Target {
  std::vector<std::string> segments;  // decoded; the leading "/" gives no segment
  std::vector<std::pair<std::string, std::string>> query;

  const std::string* param(std::string_view name) const;
};

// None for a target that is not an absolute path or holds a bad escape.
std::optional<Target> parse_target(std::string_view target);
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_blank);
// Cuts `suffix` (".json", ".zst") off a segment that ends with it.
bool strip_suffix(std::string& segment, std::string_view suffix);

}  // namespace torvane::catalogue_server
