#pragma once
// A JSON value of any shape, for the few documents read without a record and
// for request bodies built on the fly. Objects are maps ordered by bytes, so
// a written object has its keys sorted by bytes, and a repeated key read
// replaces the earlier value. Numbers are held as the reader holds them
// (u64, i64 or double).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "torvane/json/codec.hpp"

namespace torvane::json {

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int n) : Value(static_cast<std::int64_t>(n)) {}
  Value(std::uint32_t n) : Value(static_cast<std::uint64_t>(n)) {}
  Value(std::int64_t n);
  Value(std::uint64_t n) : v_(Number{Number::Kind::UnsignedInteger, n, 0, 0}) {}
  Value(double f) : v_(Number{Number::Kind::Floating, 0, 0, f}) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  bool is_null() const { return v_.index() == 0; }
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const Number* as_number() const { return std::get_if<Number>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }

  // The member `key` of an object; null when this is no object or lacks it.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

template <>
struct Codec<Value> {
  static std::string expected() { return "any valid JSON value"; }
  static Result<void, Error> read(Reader& reader, Value& out);
  static void write(Writer& writer, const Value& value);
};

}  // namespace torvane::json
