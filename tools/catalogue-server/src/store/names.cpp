#include "torvane/catalogue_server/names.hpp"

namespace torvane::catalogue_server {
namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_label_byte(char c) {
  return is_lower_alnum(c) || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.' || c == '_';
}

}  // namespace

bool is_slug(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.front() == '-') return false;
  for (char c : text) {
    if (!is_lower_alnum(c) && c != '-') return false;
  }
  return true;
}

bool is_label(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.front() == '.') return false;
  for (char c : text) {
    if (!is_label_byte(c)) return false;
  }
  return true;
}

bool is_content_hash(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_manifest_key(std::string_view key) {
  constexpr std::string_view PREFIX = "manifests/";
  constexpr std::string_view SUFFIX = ".json";
  if (!key.starts_with(PREFIX) || !key.ends_with(SUFFIX) || key.size() > 512) return false;
  std::string_view rest = key.substr(PREFIX.size());
  while (true) {
    auto slash = rest.find('/');
    // A label never starts with "." so "." and ".." cannot be segments.
    if (!is_label(rest.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

}  // namespace torvane::catalogue_server
