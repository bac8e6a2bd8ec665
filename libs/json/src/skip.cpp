// Skipping a value the caller does not want, of any depth, with an explicit
// stack of open brackets instead of recursion.

#include "torvane/base/text.hpp"
#include "torvane/json/reader.hpp"

namespace torvane::json {
namespace {
bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
}  // namespace

Result<void, Error> Reader::skip_value() {
  std::string open;  // the brackets and braces around the current value
  for (;;) {
    const int peek = peek_after_whitespace();
    if (peek < 0) return fail(peek_error(message::EOF_VALUE));
    int frame = 0;
    switch (peek) {
      case 'n': eat(); TORVANE_TRY_VOID(parse_ident("ull")); break;
      case 't': eat(); TORVANE_TRY_VOID(parse_ident("rue")); break;
      case 'f': eat(); TORVANE_TRY_VOID(parse_ident("alse")); break;
      case '-': eat(); TORVANE_TRY_VOID(skip_number()); break;
      case '"': eat(); TORVANE_TRY_VOID(skip_string()); break;
      case '[':
      case '{': eat(); frame = peek; break;
      default:
        if (!is_ascii_digit(peek)) return fail(peek_error(message::EXPECTED_VALUE));
        TORVANE_TRY_VOID(skip_number());
    }
    bool accept_comma = true;
    if (frame != 0) {
      accept_comma = false;
    } else if (open.empty()) {
      return {};
    } else {
      frame = open.back();
      open.pop_back();
    }
    // Close every container that ends here, then step to the next value.
    for (;;) {
      const int c = peek_after_whitespace();
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        eat();
        if (open.empty()) return {};
        frame = open.back();
        open.pop_back();
        accept_comma = true;
        continue;
      }
      if (c < 0) return fail(peek_error(frame == '[' ? message::EOF_LIST : message::EOF_OBJECT));
      if (accept_comma) {
        return fail(peek_error(frame == '[' ? message::EXPECTED_LIST_COMMA_OR_END
                                            : message::EXPECTED_OBJECT_COMMA_OR_END));
      }
      break;
    }
    if (frame == '{') {
      const int c = peek_after_whitespace();
      if (c < 0) return fail(peek_error(message::EOF_OBJECT));
      if (c != '"') return fail(peek_error(message::KEY_MUST_BE_A_STRING));
      eat();
      TORVANE_TRY_VOID(skip_string());
      TORVANE_TRY_VOID(colon());
    }
    open.push_back(static_cast<char>(frame));
  }
}

Result<void, Error> Reader::skip_string() {
  for (;;) {
    while (cur_ != end_ && *cur_ != '"' && *cur_ != '\\' && *cur_ >= 0x20) ++cur_;
    if (cur_ == end_) return fail(error(message::EOF_STRING));
    if (*cur_ == '"') {
      ++cur_;
      return {};
    }
    if (*cur_ != '\\') return fail(error(message::CONTROL_CHARACTER));
    ++cur_;
    TORVANE_TRY_VOID(skip_escape());
  }
}

Result<void, Error> Reader::skip_escape() {
  if (cur_ == end_) return fail(error(message::EOF_STRING));
  switch (*cur_++) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return {};
    case 'u': break;
    default: return fail(error(message::INVALID_ESCAPE));
  }
  if (end_ - cur_ < 4) {
    cur_ = end_;
    return fail(error(message::EOF_STRING));
  }
  for (int k = 0; k < 4; ++k) {
    if (!is_hex(*cur_++)) return fail(error(message::INVALID_ESCAPE));
  }
  return {};
}

Result<void, Error> Reader::skip_number() {
  const int first = peek();
  if (first >= 0) ++cur_;
  if (first == '0') {
    if (is_ascii_digit(peek())) return fail(peek_error(message::INVALID_NUMBER));
  } else if (first >= '1' && first <= '9') {
    while (is_ascii_digit(peek())) ++cur_;
  } else {
    return fail(error(message::INVALID_NUMBER));
  }
  const int c = peek();
  if (c == '.') return skip_decimal();
  if (c == 'e' || c == 'E') return skip_exponent();
  return {};
}

Result<void, Error> Reader::skip_decimal() {
  ++cur_;
  if (!is_ascii_digit(peek())) return fail(peek_error(message::INVALID_NUMBER));
  while (is_ascii_digit(peek())) ++cur_;
  const int c = peek();
  if (c == 'e' || c == 'E') return skip_exponent();
  return {};
}

Result<void, Error> Reader::skip_exponent() {
  ++cur_;
  if (peek() == '+' || peek() == '-') ++cur_;
  const int next = peek();
  if (next >= 0) ++cur_;
  if (!is_ascii_digit(next)) return fail(error(message::INVALID_NUMBER));
  while (is_ascii_digit(peek())) ++cur_;
  return {};
}

}  // namespace torvane::json
