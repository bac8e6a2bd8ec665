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
    if (cur_ == end_) return fail(error(message::eof_value));
    const unsigned char next = *cur_++;
    if (next != static_cast<unsigned char>(expected)) return fail(error(message::expected_ident));
  }
  return {};
}

Result<Number, Error> Reader::read_number(std::string_view expected) {
  const int c = peek_after_whitespace();
  if (c < 0) return fail(peek_error(message::eof_value));
  if (c == '-') {
    eat();
    return parse_number(false);
  }
  if (c >= '0' && c <= '9') return parse_number(true);
  return fail(invalid_type(expected));
}

Result<void, Error> Reader::enter() {
  if (--remaining_depth_ == 0) return fail(peek_error(message::recursion_limit_exceeded));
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
    if (!first) return fail(peek_error(message::expected_list_comma_or_end));
    first = false;
  } else {
    return fail(peek_error(message::eof_list));
  }
  if (c == ']') return fail(peek_error(message::trailing_comma));
  if (c < 0) return fail(peek_error(message::eof_value));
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
    if (peek_after_whitespace() == ']') return fail(peek_error(message::trailing_comma));
    return fail(peek_error(message::trailing_characters));
  }
  if (c >= 0) return fail(peek_error(message::trailing_characters));
  return fail(peek_error(message::eof_list));
}

Result<bool, Error> Reader::next_key(bool& first) {
  int c = peek_after_whitespace();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_after_whitespace();
  } else if (c >= 0) {
    if (!first) return fail(peek_error(message::expected_object_comma_or_end));
    first = false;
  } else {
    return fail(peek_error(message::eof_object));
  }
  if (c == '"') {
    eat();
    return true;
  }
  if (c == '}') return fail(peek_error(message::trailing_comma));
  if (c >= 0) return fail(peek_error(message::key_must_be_a_string));
  return fail(peek_error(message::eof_value));
}

Result<void, Error> Reader::colon() {
  const int c = peek_after_whitespace();
  if (c == ':') {
    eat();
    return {};
  }
  if (c >= 0) return fail(peek_error(message::expected_colon));
  return fail(peek_error(message::eof_object));
}

Result<void, Error> Reader::end_object() {
  const int c = peek_after_whitespace();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return fail(peek_error(message::trailing_comma));
  if (c >= 0) return fail(peek_error(message::trailing_characters));
  return fail(peek_error(message::eof_object));
}

Result<void, Error> Reader::end_document() {
  if (peek_after_whitespace() >= 0) return fail(peek_error(message::trailing_characters));
  return {};
}

}  // namespace torvane::json
