#include "torvane/json/codec.hpp"

#include <fmt/format.h>

#include "torvane/json/unexpected.hpp"

namespace torvane::json {
namespace {

Error out_of_range(const Reader& reader, const Number& n, std::string_view expected) {
  return reader.invalid_value(describe_number(n), expected);
}

// Fractions, exponents, -0 and integers outside both ranges are doubles, so
// an integer field refuses them by type.
Error not_an_integer(const Reader& reader, const Number& n, std::string_view expected) {
  return reader.error(fmt::format("invalid type: {}, expected {}", describe_number(n), expected));
}

}  // namespace

namespace detail {

Result<std::uint64_t, Error> read_unsigned(Reader& reader, std::uint64_t max, std::string_view expected) {
  TORVANE_TRY(const Number n, reader.read_number(expected));
  switch (n.kind) {
    case Number::Kind::UnsignedInteger:
      if (n.u > max) return fail(out_of_range(reader, n, expected));
      return n.u;
    case Number::Kind::SignedInteger: return fail(out_of_range(reader, n, expected));
    case Number::Kind::Floating: break;
  }
  return fail(not_an_integer(reader, n, expected));
}

Result<std::int64_t, Error> read_signed(Reader& reader, std::int64_t min, std::int64_t max,
                                        std::string_view expected) {
  TORVANE_TRY(const Number n, reader.read_number(expected));
  switch (n.kind) {
    case Number::Kind::UnsignedInteger:
      if (n.u > static_cast<std::uint64_t>(max)) return fail(out_of_range(reader, n, expected));
      return static_cast<std::int64_t>(n.u);
    case Number::Kind::SignedInteger:
      if (n.i < min || n.i > max) return fail(out_of_range(reader, n, expected));
      return n.i;
    case Number::Kind::Floating: break;
  }
  return fail(not_an_integer(reader, n, expected));
}

}  // namespace detail

Result<void, Error> Codec<std::string>::read(Reader& reader, std::string& out) {
  const int c = reader.peek_after_whitespace();
  if (c < 0) return fail(reader.peek_error(message::EOF_VALUE));
  if (c != '"') return fail(reader.invalid_type("a string"));
  reader.eat();
  TORVANE_TRY(const std::string_view text, reader.parse_string());
  out.assign(text);
  return {};
}

Result<void, Error> Codec<double>::read(Reader& reader, double& out) {
  TORVANE_TRY(const Number n, reader.read_number("f64"));
  switch (n.kind) {
    case Number::Kind::UnsignedInteger: out = static_cast<double>(n.u); break;
    case Number::Kind::SignedInteger: out = static_cast<double>(n.i); break;
    case Number::Kind::Floating: out = n.f; break;
  }
  return {};
}

Result<void, Error> Codec<bool>::read(Reader& reader, bool& out) {
  const int c = reader.peek_after_whitespace();
  if (c < 0) return fail(reader.peek_error(message::EOF_VALUE));
  if (c == 't') {
    reader.eat();
    TORVANE_TRY_VOID(reader.parse_ident("rue"));
    out = true;
    return {};
  }
  if (c == 'f') {
    reader.eat();
    TORVANE_TRY_VOID(reader.parse_ident("alse"));
    out = false;
    return {};
  }
  return fail(reader.invalid_type("a boolean"));
}

}  // namespace torvane::json
