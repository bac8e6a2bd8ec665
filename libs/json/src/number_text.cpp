#include "torvane/json/number_text.hpp"

#include <charconv>
#include <string_view>

namespace torvane::json {

std::string format_f64(double value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  std::size_t k = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    k = 1;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (; k < e; ++k) {
    if (sci[k] != '.') digits.push_back(sci[k]);
  }
  int exponent = 0;
  const char* exp_text = sci.data() + e + 1;
  if (*exp_text == '+') ++exp_text;
  std::from_chars(exp_text, sci.data() + sci.size(), exponent);
  const auto length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (exponent >= -5 && exponent <= 15) {
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= length) {
      out += digits;
      out.append(static_cast<std::size_t>(point - length), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
  }
  out.push_back(digits[0]);
  if (length > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out += std::to_string(exponent);
  return out;
}

}  // namespace torvane::json
