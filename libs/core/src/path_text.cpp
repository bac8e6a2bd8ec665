#include "torvane/core/path_text.hpp"

namespace torvane::core {

CoreFileError make_non_utf8_path_error() { return CoreFileError("non-UTF-8 path"); }

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
      ++p;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      value = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      value = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      value = (value << 6) | (p[i] & 0x3f);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || (value >= 0xd800 && value <= 0xdfff) || value > 0x10ffff) return false;
    p += length;
  }
  return true;
}

Result<std::optional<std::string>, CoreFileError> next_component_text(
    std::filesystem::path::const_iterator& it, std::filesystem::path::const_iterator end) {
  if (it == end) return std::optional<std::string>();
  std::string text = it->native();
  ++it;
  if (!is_valid_utf8(text)) return fail(make_non_utf8_path_error());
  return std::optional<std::string>(std::move(text));
}

Result<std::string, CoreFileError> relative_path_text(const std::filesystem::path& relative) {
  std::string joined;
  auto it = relative.begin();
  bool first = true;
  while (true) {
    TORVANE_TRY(std::optional<std::string> text, next_component_text(it, relative.end()));
    if (!text) return joined;
    if (!first) joined += '/';
    joined += *text;
    first = false;
  }
}

}  // namespace torvane::core
