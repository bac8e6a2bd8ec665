// Strings: escapes, surrogate pairs, the control-character rule and UTF-8.

#include <cstring>

#include "torvane/json/reader.hpp"

namespace torvane::json {
namespace {

// True when one of the eight bytes is a quotation mark, a backslash, below
// 0x20 or above 0x7F: the bytes the plain-text loop must stop at.
bool has_special_byte(std::uint64_t w) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t x) { return (x - ONES) & ~x & HIGHS; };
  const std::uint64_t below_space = (w - ONES * 0x20) & ~w & HIGHS;
  return ((below_space | has_zero(w ^ (ONES * '"')) | has_zero(w ^ (ONES * '\\'))) | (w & HIGHS)) != 0;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `p` (lead byte >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  const auto avail = static_cast<std::size_t>(end - p);
  if (c < 0xC2) return 0;
  if (c < 0xE0) return avail >= 2 && is_continuation(p[1]) ? 2 : 0;
  if (c < 0xF0) {
    if (avail < 3) return 0;
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && is_continuation(p[2]) ? 3 : 0;
  }
  if (c < 0xF5) {
    if (avail < 4) return 0;
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && is_continuation(p[2]) && is_continuation(p[3]) ? 4 : 0;
  }
  return 0;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

Result<std::string_view, Error> Reader::parse_string() {
  const unsigned char* start = cur_;
  bool copied = false;
  // Like the reference, bad UTF-8 is reported at the closing quotation mark,
  // so a syntax error later in the string wins.
  bool bad_utf8 = false;
  for (;;) {
    while (end_ - cur_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, cur_, 8);
      if (has_special_byte(w)) break;
      cur_ += 8;
    }
    while (cur_ != end_) {
      const unsigned char c = *cur_;
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++cur_;
        continue;
      }
      const std::size_t n = utf8_sequence(cur_, end_);
      if (n == 0) {
        bad_utf8 = true;
        ++cur_;
      } else {
        cur_ += n;
      }
    }
    if (cur_ == end_) return fail(error(message::EOF_STRING));
    const unsigned char c = *cur_;
    if (c == '"') {
      std::string_view text;
      if (copied) {
        scratch_.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(cur_ - start));
        text = scratch_;
      } else {
        text = {reinterpret_cast<const char*>(start), static_cast<std::size_t>(cur_ - start)};
      }
      ++cur_;
      if (bad_utf8) return fail(error(message::INVALID_UNICODE_CODE_POINT));
      return text;
    }
    if (c == '\\') {
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      scratch_.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(cur_ - start));
      ++cur_;
      TORVANE_TRY_VOID(parse_escape());
      start = cur_;
      continue;
    }
    ++cur_;
    return fail(error(message::CONTROL_CHARACTER));
  }
}

Result<std::uint16_t, Error> Reader::decode_hex_escape() {
  if (end_ - cur_ < 4) {
    cur_ = end_;
    return fail(error(message::EOF_STRING));
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(*cur_++);
    if (v < 0) return fail(error(message::INVALID_ESCAPE));
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  return n;
}

Result<void, Error> Reader::parse_escape() {
  if (cur_ == end_) return fail(error(message::EOF_STRING));
  switch (*cur_++) {
    case '"': scratch_.push_back('"'); return {};
    case '\\': scratch_.push_back('\\'); return {};
    case '/': scratch_.push_back('/'); return {};
    case 'b': scratch_.push_back('\b'); return {};
    case 'f': scratch_.push_back('\f'); return {};
    case 'n': scratch_.push_back('\n'); return {};
    case 'r': scratch_.push_back('\r'); return {};
    case 't': scratch_.push_back('\t'); return {};
    case 'u': break;
    default: return fail(error(message::INVALID_ESCAPE));
  }
  TORVANE_TRY(const std::uint16_t n1, decode_hex_escape());
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(error(message::LONE_LEADING_SURROGATE));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    push_utf8(scratch_, n1);
    return {};
  }
  for (const char expected : {'\\', 'u'}) {
    if (cur_ == end_) return fail(error(message::EOF_STRING));
    if (*cur_++ != expected) return fail(error(message::UNEXPECTED_END_OF_HEX_ESCAPE));
  }
  TORVANE_TRY(const std::uint16_t n2, decode_hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error(message::LONE_LEADING_SURROGATE));
  push_utf8(scratch_, ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

}  // namespace torvane::json
