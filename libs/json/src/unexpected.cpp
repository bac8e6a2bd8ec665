// Naming the value met in "invalid type" and "invalid value" errors, as the
// reference library names it.

#include <charconv>
#include <string>

#include <fmt/format.h>

#include "torvane/json/reader.hpp"
#include "torvane/json/unexpected.hpp"

namespace torvane::json {

namespace {

// The shortest digits that read back as `value`, written out without an
// exponent ("1", "0.001", "18446744073709552000").
std::string plain_decimal(double value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  if (e == std::string_view::npos) return std::string(sci);  // inf or nan
  std::string out;
  std::size_t k = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    k = 1;
  }
  std::string digits;
  for (; k < e; ++k) {
    if (sci[k] != '.') digits.push_back(sci[k]);
  }
  const int exponent = std::stoi(std::string(sci.substr(e + 1)));
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

std::string describe_float(double value) { return fmt::format("floating point `{}`", plain_decimal(value)); }

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::UnsignedInteger: return fmt::format("integer `{}`", n.u);
    case Number::Kind::SignedInteger: return fmt::format("integer `{}`", n.i);
    case Number::Kind::Floating: break;
  }
  return describe_float(n.f);
}

Error Reader::invalid_value(std::string_view met, std::string_view expected) const {
  return error(fmt::format("invalid value: {}, expected {}", met, expected));
}

Error Reader::invalid_type(std::string_view expected) {
  std::string met;
  switch (peek()) {
    case 'n': {
      eat();
      if (auto r = parse_ident("ull"); !r) return std::move(r).error();
      met = "null";
      break;
    }
    case 't': {
      eat();
      if (auto r = parse_ident("rue"); !r) return std::move(r).error();
      met = "boolean `true`";
      break;
    }
    case 'f': {
      eat();
      if (auto r = parse_ident("alse"); !r) return std::move(r).error();
      met = "boolean `false`";
      break;
    }
    case '"': {
      eat();
      auto r = parse_string();
      if (!r) return std::move(r).error();
      met = describe_string(*r);
      break;
    }
    case '[': met = "sequence"; break;
    case '{': met = "map"; break;
    default: {
      const int c = peek();
      const bool negative = c == '-';
      if (!negative && !(c >= '0' && c <= '9')) return peek_error(message::EXPECTED_VALUE);
      if (negative) eat();
      auto r = parse_number(!negative);
      if (!r) return std::move(r).error();
      met = describe_number(*r);
    }
  }
  return error(fmt::format("invalid type: {}, expected {}", met, expected));
}

}  // namespace torvane::json
