/*
 * Percent-encodes text byte by byte for use in a URL. Both public functions share one encoder; the
 * path variant runs it on each segment so that slashes survive.
 */
#include "torvane/http/url.hpp"

namespace torvane::http {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void append_encoded(std::string& out, std::string_view value) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  for (char ch : value) {
    // Plain char may be signed, and a byte from 0x80 up would then index DIGITS below zero. Byte
    // 0xE9 becomes %E9.
    auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(DIGITS[c >> 4]);
      out.push_back(DIGITS[c & 0xF]);
    }
  }
}

}  // namespace

std::string percent_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  append_encoded(out, value);
  return out;
}

std::string percent_encode_path(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (;;) {
    auto slash = key.find('/');
    append_encoded(out, key.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    out.push_back('/');
    key.remove_prefix(slash + 1);
  }
}

}  // namespace torvane::http
