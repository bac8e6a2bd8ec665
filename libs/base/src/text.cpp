#include "torvane/base/text.hpp"

#include <cstdint>

namespace torvane {
namespace {

struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;  // bytes taken; 0 when nothing well-formed starts here
  std::size_t ill_formed = 1;  // when length is 0: bytes of the maximal ill-formed subsequence
};

// The well-formed character at the start of `s` (not empty), or the extent of
// the ill-formed subsequence there.
Decoded decode(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 0, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= s.size()) return {0, 0, k};
    const auto b = static_cast<unsigned char>(s[k]);
    if (b < lo || b > hi) return {0, 0, k};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1};
}

// The well-formed character that ends `s` at its last byte, if any.
Decoded decode_last(std::string_view s) {
  const std::size_t first = s.size() > 4 ? s.size() - 4 : 0;
  for (std::size_t start = s.size(); start-- > first;) {
    const auto b = static_cast<unsigned char>(s[start]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const Decoded d = decode(s.substr(start));
    if (d.length == s.size() - start) return d;
    break;
  }
  return {0, 0, 1};
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode(text);
    if (d.length == 0 || !is_unicode_white_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    const Decoded d = decode_last(text);
    if (d.length == 0 || !is_unicode_white_space(d.code_point)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Decoded d = decode(bytes);
    if (d.length > 0) {
      out.append(bytes.substr(0, d.length));
      bytes.remove_prefix(d.length);
    } else {
      out.append(REPLACEMENT);
      bytes.remove_prefix(d.ill_formed);
    }
  }
  return out;
}

}  // namespace torvane
