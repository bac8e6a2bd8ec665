#include <algorithm>

#include "torvane/json/reader.hpp"

namespace torvane::json {

Error Reader::error(std::string_view message) const {
  return Error::at(std::string(message), document(), offset());
}

Error Reader::peek_error(std::string_view message) const {
  const std::size_t size = document().size();
  return Error::at(std::string(message), document(), std::min(size, offset() + 1));
}

Result<void, Error> Reader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (cur_ == end_) return fail(error(message::EOF_VALUE));
    const unsigned char next = *cur_++;
    if (next != static_cast<unsigned char>(expected)) return fail(error(message::EXPECTED_IDENT));
  }
  return {};
}

Result<Number, Error> Reader::read_number(std::string_view expected) {
  const int c = peek_after_whitespace();
  if (c < 0) return fail(peek_error(message::EOF_VALUE));
  if (c == '-') {
    eat();
    return parse_number(false);
  }
  if (c >= '0' && c <= '9') return parse_number(true);
  return fail(invalid_type(expected));
}

Result<void, Error> Reader::enter() {
  if (--remaining_depth_ == 0) return fail(peek_error(message::RECURSION_LIMIT_EXCEEDED));
  eat();
  return {};
}

Result<bool, Error> Reader::next_element(bool& first) {
  int c = peek_after_whitespace();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_after_whitespace();
  } else if (c >= 0) {
    if (!first) return fail(peek_error(message::EXPECTED_LIST_COMMA_OR_END));
    first = false;
  } else {
    return fail(peek_error(message::EOF_LIST));
  }
  if (c == ']') return fail(peek_error(message::TRAILING_COMMA));
  if (c < 0) return fail(peek_error(message::EOF_VALUE));
  return true;
}

Result<void, Error> Reader::end_array() {
  const int c = peek_after_whitespace();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (peek_after_whitespace() == ']') return fail(peek_error(message::TRAILING_COMMA));
    return fail(peek_error(message::TRAILING_CHARACTERS));
  }
  if (c >= 0) return fail(peek_error(message::TRAILING_CHARACTERS));
  return fail(peek_error(message::EOF_LIST));
}

Result<bool, Error> Reader::next_key(bool& first) {
  int c = peek_after_whitespace();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_after_whitespace();
  } else if (c >= 0) {
    if (!first) return fail(peek_error(message::EXPECTED_OBJECT_COMMA_OR_END));
    first = false;
  } else {
    return fail(peek_error(message::EOF_OBJECT));
  }
  if (c == '"') {
    eat();
    return true;
  }
  if (c == '}') return fail(peek_error(message::TRAILING_COMMA));
  if (c >= 0) return fail(peek_error(message::KEY_MUST_BE_A_STRING));
  return fail(peek_error(message::EOF_VALUE));
}

Result<void, Error> Reader::colon() {
  const int c = peek_after_whitespace();
  if (c == ':') {
    eat();
    return {};
  }
  if (c >= 0) return fail(peek_error(message::EXPECTED_COLON));
  return fail(peek_error(message::EOF_OBJECT));
}

Result<void, Error> Reader::end_object() {
  const int c = peek_after_whitespace();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return fail(peek_error(message::TRAILING_COMMA));
  if (c >= 0) return fail(peek_error(message::TRAILING_CHARACTERS));
  return fail(peek_error(message::EOF_OBJECT));
}

Result<void, Error> Reader::end_document() {
  if (peek_after_whitespace() >= 0) return fail(peek_error(message::TRAILING_CHARACTERS));
  return {};
}

}  // namespace torvane::json
