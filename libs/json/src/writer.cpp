#include "torvane/json/writer.hpp"

#include <array>
#include <charconv>

namespace torvane::json {
namespace {

// For each byte: 0 when it is copied as it is, else the letter of its short
// escape, or 'u' for the six-character form.
constexpr std::array<char, 256> escapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

}  // namespace

void Writer::before_value() {
  if (open_.empty()) return;
  char& state = open_.back();
  if (state == array_filled) {
    out_.push_back(',');
  } else if (state == array_empty) {
    state = array_filled;
  }
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  open_.push_back(object_empty);
}

void Writer::end_object() {
  open_.pop_back();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  open_.push_back(array_empty);
}

void Writer::end_array() {
  open_.pop_back();
  out_.push_back(']');
}

void Writer::key(std::string_view key) {
  char& state = open_.back();
  if (state == object_filled) out_.push_back(',');
  state = object_filled;
  append_quoted(key);
  out_.push_back(':');
}

void Writer::string(std::string_view text) {
  before_value();
  append_quoted(text);
}

void Writer::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::u64(std::uint64_t value) {
  before_value();
  char buf[20];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t value) {
  before_value();
  char buf[20];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::append_quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    const char escape = escapes[c];
    if (escape == 0) continue;
    out_.append(text.data() + run, k - run);
    run = k + 1;
    if (escape == 'u') {
      const char six[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out_.append(six, sizeof six);
    } else {
      const char two[] = {'\\', escape};
      out_.append(two, sizeof two);
    }
  }
  out_.append(text.data() + run, text.size() - run);
  out_.push_back('"');
}

}  // namespace torvane::json
