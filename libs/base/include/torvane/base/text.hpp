#pragma once
// Text helpers: ASCII classes, the Unicode White_Space property (for trimming
// what users and servers send) and lossy UTF-8 decoding (for showing bytes
// that may not be text).

#include <string>
#include <string_view>

namespace torvane {

// ASCII classes, for grammars that are ASCII whatever the locale. They take an
// int so that a reader's end-of-input value is simply neither.
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` without leading and trailing White_Space characters. Bytes that are
// not well-formed UTF-8 count as other characters.
std::string_view trim_unicode_white_space(std::string_view text);

// `bytes` as UTF-8 text: each maximal ill-formed subsequence (a byte that
// cannot start a character, or the valid start of a character cut short)
// becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace torvane
