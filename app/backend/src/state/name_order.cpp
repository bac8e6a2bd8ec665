#include "torvane/backend/state/name_order.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "torvane/base/panic.hpp"

namespace torvane::backend {

namespace {

constexpr UChar32 REPLACEMENT = 0xFFFD;

std::u16string to_utf16(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 2)) panic("name too long");
  std::u16string out(text.size(), u'\0');  // UTF-16 never needs more units than UTF-8 has bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), REPLACEMENT, nullptr, &status);
  if (U_FAILURE(status)) panic("utf-8 to utf-16");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::u16string to_lower(const std::u16string& text) {
  // Full case mapping may grow the text (up to three units per unit).
  std::u16string out(text.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                        static_cast<int32_t>(text.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) panic("unicode lower case");
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  panic("unicode lower case");
}

std::string to_utf8(const std::u16string& text) {
  std::string out(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                     static_cast<int32_t>(text.size()), REPLACEMENT, nullptr, &status);
  if (U_FAILURE(status)) panic("utf-16 to utf-8");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool is_ascii_without_upper(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || (byte >= 'A' && byte <= 'Z')) return false;
  }
  return true;
}

}  // namespace

std::string lowercase_name(std::string_view name) {
  bool ascii = true;
  for (const char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // The common case needs no conversion: ASCII maps to ASCII.
    std::string out(name);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return to_utf8(to_lower(to_utf16(name)));
}

bool compare_by_lowercase_name(std::string_view a, std::string_view b) {
  if (is_ascii_without_upper(a) && is_ascii_without_upper(b)) return a < b;
  return lowercase_name(a) < lowercase_name(b);
}

}  // namespace torvane::backend
