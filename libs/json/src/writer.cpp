#include "torvane/json/writer.hpp"

#include "torvane/json/number_text.hpp"

#include <array>
#include <cmath>
#include <charconv>
#include <cstring>

namespace torvane::json {
namespace {

// For each byte: 0 when it is copied as it is, else the letter of its short
// escape, or 'u' for the six-character form.
constexpr std::array<char, 256> ESCAPES = [] {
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

// True when one of the eight bytes must be escaped: a quotation mark, a
// backslash or a byte below 0x20.
bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t x) { return (x - ONES) & ~x & HIGHS; };
  const std::uint64_t below_space = (w - ONES * 0x20) & ~w & HIGHS;
  return (below_space | has_zero(w ^ (ONES * '"')) | has_zero(w ^ (ONES * '\\'))) != 0;
}

// The length of the leading run of `text` that is copied unchanged.
std::size_t plain_prefix(std::string_view text) {
  std::size_t k = 0;
  for (; k + 8 <= text.size(); k += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + k, 8);
    if (needs_escape(w)) break;
  }
  while (k < text.size() && ESCAPES[static_cast<unsigned char>(text[k])] == 0) ++k;
  return k;
}

}  // namespace

void Writer::new_line() {
  out_.push_back('\n');
  out_.append(2 * open_.size(), ' ');
}

void Writer::before_value() {
  if (open_.empty()) return;
  char& state = open_.back();
  if (state == array_filled) {
    out_.push_back(',');
  } else if (state == array_empty) {
    state = array_filled;
  } else {
    return;  // a member's value: key() wrote the separator
  }
  if (style_ == Style::Indented) new_line();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  open_.push_back(object_empty);
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  open_.push_back(array_empty);
}

void Writer::end_array() { close(']'); }

void Writer::close(char bracket) {
  const bool filled = open_.back() == object_filled || open_.back() == array_filled;
  open_.pop_back();
  if (style_ == Style::Indented && filled) new_line();
  out_.push_back(bracket);
}

void Writer::key(std::string_view key) {
  char& state = open_.back();
  if (state == object_filled) out_.push_back(',');
  state = object_filled;
  if (style_ == Style::Indented) new_line();
  append_quoted(key);
  if (style_ == Style::Indented) {
    out_.append(": ");
  } else {
    out_.push_back(':');
  }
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

void Writer::f64(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  before_value();
  out_.append(format_f64(value));
}

void Writer::append_quoted(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out_.push_back('"');
  std::size_t run = plain_prefix(text);  // start of the bytes not yet copied
  if (run == text.size()) {
    out_.append(text);
    out_.push_back('"');
    return;
  }
  out_.append(text.data(), run);
  for (std::size_t k = run; k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    const char escape = ESCAPES[c];
    if (escape == 0) continue;
    out_.append(text.data() + run, k - run);
    run = k + 1;
    if (escape == 'u') {
      const char six[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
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
