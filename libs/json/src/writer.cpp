#include "torvane/json/writer.hpp"

#include "torvane/json/number_text.hpp"
#include "torvane/json/quote.hpp"

#include <cmath>
#include <charconv>

namespace torvane::json {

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
  append_quoted(out_, key);
  if (style_ == Style::Indented) {
    out_.append(": ");
  } else {
    out_.push_back(':');
  }
}

void Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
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

}  // namespace torvane::json
