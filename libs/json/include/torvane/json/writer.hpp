#pragma once
// The JSON writer: appends to an in-memory buffer, so it cannot fail. It puts
// the separators between members and elements itself; callers give keys and
// values in the order they are to appear. Compact output has nothing between
// tokens; indented output puts each member and element on its own line, two
// blanks deeper per level, a blank after each colon, empty containers as {}
// and [], and no line feed after the last closing bracket.

#include <cstdint>
#include <string>
#include <string_view>

namespace torvane::json {

enum class Style : std::uint8_t { Compact, Indented };

class Writer {
 public:
  explicit Writer(std::size_t capacity = 128) { out_.reserve(capacity); }
  explicit Writer(Style style, std::size_t capacity = 128) : style_(style) { out_.reserve(capacity); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's key; its value follows.
  void key(std::string_view key);

  void string(std::string_view text);
  void boolean(bool value);
  void null();
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  // A finite double in its shortest form (number_text.hpp); NaN and the
  // infinities as null.
  void f64(double value);

  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  enum : char { object_empty, object_filled, array_empty, array_filled };
  void before_value();
  void new_line();
  void close(char bracket);

  Style style_ = Style::Compact;
  std::string out_;
  std::string open_;  // one state per open container
};

}  // namespace torvane::json
