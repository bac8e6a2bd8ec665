/*
 * Splits a request target into decoded path segments and query pairs. parse_target cuts at the
 * separators first and decodes each piece after, so an encoded separator stays inside its piece:
 * a%2Fb is the one segment a/b. A bad escape anywhere refuses the whole target.
 */
#include "answers/target.hpp"

namespace torvane::catalogue_server {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  // Gives one part more than there are separators, so empty text gives one empty part, and the
  // target / one empty segment.
  while (true) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text = text.substr(at + 1);
  }
}

}  // namespace

const std::string* Target::param(std::string_view name) const {
  // The first of repeated names wins; the pointer refers into this Target and must not outlive it.
  for (const auto& [key, value] : query) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must exist: in a%4 the % is at 1, and 3 >= 3 refuses it, while a%41 has size 4
      // and passes.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<Target> parse_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  auto question = target.find('?');
  // The leading / puts `question` at 1 or more; for /ab?x it is 3, which gives the 2 characters
  // ab.
  std::string_view path = target.substr(1, question == std::string_view::npos ? target.npos : question - 1);
  Target parsed;
  for (auto raw : split(path, '/')) {
    auto segment = percent_decode(raw, false);
    if (!segment) return std::nullopt;
    parsed.segments.push_back(std::move(*segment));
  }
  if (question == std::string_view::npos) return parsed;
  for (auto pair : split(target.substr(question + 1), '&')) {
    if (pair.empty()) continue;
    // Cuts at the first =, so a=b=c has the value b=c; a name without = gets an empty value.
    auto equals = pair.find('=');
    auto key = percent_decode(pair.substr(0, equals), true);
    auto value = percent_decode(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1), true);
    if (!key || !value) return std::nullopt;
    parsed.query.emplace_back(std::move(*key), std::move(*value));
  }
  return parsed;
}

// A segment equal to the suffix becomes empty; on false it is left unchanged.
bool strip_suffix(std::string& segment, std::string_view suffix) {
  if (!segment.ends_with(suffix)) return false;
  segment.resize(segment.size() - suffix.size());
  return true;
}

}  // namespace torvane::catalogue_server
