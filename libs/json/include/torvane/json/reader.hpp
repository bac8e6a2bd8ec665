#pragma once
// The pull reader: one pass over a byte buffer, with no tree in between. The
// codecs (codec.hpp, record.hpp) drive it value by value. It refuses exactly
// what the reference JSON library refuses, with the same messages and
// positions, so every error names the byte where that library would stop.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/json/error.hpp"

namespace torvane::json {

// A JSON number as the reader holds it: an integer that fits u64, a negative
// integer that fits i64, or else (fraction, exponent, -0, out of both ranges)
// a double.
struct Number {
  enum class Kind : std::uint8_t { UnsignedInteger, SignedInteger, Floating };
  Kind kind = Kind::UnsignedInteger;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  friend bool operator==(const Number&, const Number&) = default;
};

class Reader {
 public:
  explicit Reader(std::string_view document)
      : begin_(reinterpret_cast<const unsigned char*>(document.data())),
        cur_(begin_),
        end_(begin_ + document.size()) {}

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Consumes whitespace (space, tab, line feed, carriage return) and gives the
  // next byte without consuming it, or -1 at the end of the document.
  int peek_after_whitespace() {
    while (cur_ != end_) {
      const unsigned char c = *cur_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++cur_;
    }
    return -1;
  }
  int peek() const { return cur_ != end_ ? *cur_ : -1; }
  void eat() { ++cur_; }
  std::size_t offset() const { return static_cast<std::size_t>(cur_ - begin_); }
  std::string_view document() const {
    return {reinterpret_cast<const char*>(begin_), static_cast<std::size_t>(end_ - begin_)};
  }

  // An error at the last byte consumed, and one at the next byte.
  Error error(std::string_view message) const;
  Error peek_error(std::string_view message) const;
  // "invalid type: <the value met>, expected <expected>", consuming the value
  // met when it is a scalar (a syntax error in it wins).
  Error invalid_type(std::string_view expected);
  // "invalid value: <met>, expected <expected>" at the current position.
  Error invalid_value(std::string_view met, std::string_view expected) const;

  // After the first letter of a literal has been consumed: the rest of it.
  Result<void, Error> parse_ident(std::string_view rest);
  // After the opening quotation mark: the unescaped, UTF-8-checked text. The
  // view points into the document or into the reader's scratch buffer, and
  // stays valid until the next string is read.
  Result<std::string_view, Error> parse_string();
  // After a minus sign has been consumed (`positive` false), or with the first
  // digit next (`positive` true).
  Result<Number, Error> parse_number(bool positive);
  // Reads any number at the next position, or refuses the value met there.
  Result<Number, Error> read_number(std::string_view expected);

  // Skips one whole value of any shape and depth without recursion. Like the
  // reference, it checks only that the value is well-formed: no UTF-8 check,
  // no surrogate pairing, no number range, no nesting limit.
  Result<void, Error> skip_value();

  // Containers. `enter` applies the nesting limit and consumes the opening
  // bracket or brace; `leave` is its pair.
  Result<void, Error> enter();
  void leave() { ++remaining_depth_; }
  // Before each element: true when a value follows, false at the closing
  // bracket (not consumed). `first` is the caller's state, initially true.
  Result<bool, Error> next_element(bool& first);
  // After the last element: the closing bracket (a further element is
  // "trailing characters", or "trailing comma" when only a comma follows).
  Result<void, Error> end_array();
  // Before each member: true with the key's opening quotation mark consumed,
  // false at the closing brace (not consumed).
  Result<bool, Error> next_key(bool& first);
  // With a key's opening quotation mark consumed: when the key's bytes are
  // exactly `key` (plain text: no escapes, quotation marks or control bytes)
  // and its closing quotation mark, consumes them and gives true. Records try
  // the field they expect next, which is nearly always the one written next.
  bool consume_plain_key(std::string_view key) {
    if (static_cast<std::size_t>(end_ - cur_) <= key.size()) return false;
    if (std::memcmp(cur_, key.data(), key.size()) != 0 || cur_[key.size()] != '"') return false;
    cur_ += key.size() + 1;
    return true;
  }
  Result<void, Error> colon();
  Result<void, Error> end_object();

  // After the whole value: only whitespace may follow.
  Result<void, Error> end_document();

 private:
  Result<void, Error> parse_escape();
  Result<std::uint16_t, Error> decode_hex_escape();
  Result<Number, Error> parse_number_tail(bool positive, std::uint64_t significand);
  Result<double, Error> parse_long_integer(bool positive, std::uint64_t significand);
  Result<double, Error> parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent);
  Result<double, Error> parse_decimal_overflow(bool positive, std::uint64_t significand,
                                               std::int32_t exponent);
  Result<double, Error> parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting);
  Result<double, Error> parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp);
  Result<double, Error> f64_from_parts(bool positive, std::uint64_t significand, std::int32_t exponent);
  Result<void, Error> skip_string();
  Result<void, Error> skip_escape();
  Result<void, Error> skip_number();
  Result<void, Error> skip_decimal();
  Result<void, Error> skip_exponent();

  const unsigned char* begin_;
  const unsigned char* cur_;
  const unsigned char* end_;
  int remaining_depth_ = 128;
  std::string scratch_;
};

}  // namespace torvane::json
