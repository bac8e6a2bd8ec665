#pragma once
// How a C++ type is read from and written as JSON. Codec<T> holds, for each
// type, `read(Reader&, T&)` (fills a default-made value in place),
// `write(Writer&, const T&)` and `expected()`, the name an "invalid type"
// error gives it. Texts, booleans, integers, lists and optional values are
// here; records declare their fields once (record.hpp).
//
// After the reader has returned an error it is left where the error was found
// and is not to be used again.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/json/error.hpp"
#include "torvane/json/reader.hpp"
#include "torvane/json/writer.hpp"

namespace torvane::json {

template <class T>
struct Codec;

// Reads one value of type T at the reader's position.
template <class T>
Result<T, Error> read(Reader& reader) {
  T value{};
  TORVANE_TRY_VOID(Codec<T>::read(reader, value));
  return value;
}

// Reads a whole document: one value of type T with only whitespace around it.
template <class T>
Result<T, Error> parse(std::string_view document) {
  Reader reader(document);
  TORVANE_TRY(T value, read<T>(reader));
  TORVANE_TRY_VOID(reader.end_document());
  return value;
}

template <class T>
void write(Writer& writer, const T& value) {
  Codec<T>::write(writer, value);
}

// The document of one value, compact unless asked otherwise.
template <class T>
std::string to_json(const T& value, Style style = Style::Compact) {
  Writer writer(style);
  Codec<T>::write(writer, value);
  return writer.take();
}

// The readers of scalars, shared by the codecs below.
namespace detail {
Result<std::uint64_t, Error> read_unsigned(Reader& reader, std::uint64_t max, std::string_view expected);
Result<std::int64_t, Error> read_signed(Reader& reader, std::int64_t min, std::int64_t max,
                                        std::string_view expected);

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::same_as<T, std::uint8_t>) return "u8";
  if constexpr (std::same_as<T, std::uint16_t>) return "u16";
  if constexpr (std::same_as<T, std::uint32_t>) return "u32";
  if constexpr (std::same_as<T, std::uint64_t>) return "u64";
  if constexpr (std::same_as<T, std::int8_t>) return "i8";
  if constexpr (std::same_as<T, std::int16_t>) return "i16";
  if constexpr (std::same_as<T, std::int32_t>) return "i32";
  return "i64";
}

template <class T>
concept Integer = std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
                  std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> ||
                  std::same_as<T, std::int8_t> || std::same_as<T, std::int16_t> ||
                  std::same_as<T, std::int32_t> || std::same_as<T, std::int64_t>;
}  // namespace detail

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static Result<void, Error> read(Reader& reader, std::string& out);
  static void write(Writer& writer, const std::string& value) { writer.string(value); }
};

// Written only: a view cannot own what it would read. For static texts
// such as phase and status words.
template <>
struct Codec<std::string_view> {
  static void write(Writer& writer, std::string_view value) { writer.string(value); }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static Result<void, Error> read(Reader& reader, bool& out);
  static void write(Writer& writer, bool value) { writer.boolean(value); }
};

template <detail::Integer T>
struct Codec<T> {
  static std::string expected() { return std::string(detail::integer_name<T>()); }
  static Result<void, Error> read(Reader& reader, T& out) {
    if constexpr (std::is_unsigned_v<T>) {
      TORVANE_TRY(const std::uint64_t v,
                  detail::read_unsigned(reader, std::numeric_limits<T>::max(), detail::integer_name<T>()));
      out = static_cast<T>(v);
    } else {
      TORVANE_TRY(const std::int64_t v,
                  detail::read_signed(reader, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                      detail::integer_name<T>()));
      out = static_cast<T>(v);
    }
    return {};
  }
  static void write(Writer& writer, T value) {
    if constexpr (std::is_unsigned_v<T>) {
      writer.u64(value);
    } else {
      writer.i64(value);
    }
  }
};

// Any JSON number, as a double ("f64").
template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  static Result<void, Error> read(Reader& reader, double& out);
  static void write(Writer& writer, double value) { writer.f64(value); }
};

// A list: a JSON array, possibly empty ("a sequence").
template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static Result<void, Error> read(Reader& reader, std::vector<T>& out) {
    const int c = reader.peek_after_whitespace();
    if (c < 0) return fail(reader.peek_error(message::EOF_VALUE));
    if (c != '[') return fail(reader.invalid_type("a sequence"));
    TORVANE_TRY_VOID(reader.enter());
    out.clear();
    bool first = true;
    for (;;) {
      TORVANE_TRY(const bool more, reader.next_element(first));
      if (!more) break;
      if constexpr (std::is_same_v<T, bool>) {  // vector<bool> hands out no references
        bool value = false;
        TORVANE_TRY_VOID(Codec<bool>::read(reader, value));
        out.push_back(value);
      } else {
        TORVANE_TRY_VOID(Codec<T>::read(reader, out.emplace_back()));
      }
    }
    reader.leave();
    return reader.end_array();
  }
  static void write(Writer& writer, const std::vector<T>& values) {
    writer.begin_array();
    for (const T& value : values) Codec<T>::write(writer, value);
    writer.end_array();
  }
};

// An optional value: null gives none; written as null when none (a record
// field can leave the key out instead, record.hpp).
template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static Result<void, Error> read(Reader& reader, std::optional<T>& out) {
    if (reader.peek_after_whitespace() == 'n') {
      reader.eat();
      TORVANE_TRY_VOID(reader.parse_ident("ull"));
      out.reset();
      return {};
    }
    return Codec<T>::read(reader, out.emplace());
  }
  static void write(Writer& writer, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(writer, *value);
    } else {
      writer.null();
    }
  }
};

}  // namespace torvane::json
