#include "torvane/base/text.hpp"

#include <gtest/gtest.h>

namespace torvane {
namespace {

TEST(Text, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
  }
  // Zero-width space, byte-order mark, Mongolian vowel separator, and others near the list.
  for (char32_t c : {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x200B, 0xFEFF, 0x180E, 0x2027, 0x202A, 0x2060, 0x3001}) {
    EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
  }
}

TEST(Text, TrimsWhiteSpaceAtBothEnds) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"  a b \t\n", "a b"},
      {"\xc2\xa0\xe3\x80\x80https://cdn\xe2\x80\xa8\xc2\x85", "https://cdn"},
      {"\xe2\x80\x8b" "a\xe2\x80\x8b", "\xe2\x80\x8b" "a\xe2\x80\x8b"},  // zero-width space stays
      {" \xff ", "\xff"},
      {" \x80\xa0", "\x80\xa0"},  // a stray continuation byte is not the end of U+00A0
      {"\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << c.text;
}

TEST(Text, LossyDecodingReplacesMaximalIllFormedSubsequences) {
  const std::string r = "\xef\xbf\xbd";
  const struct {
    std::string_view bytes;
    std::string text;
  } cases[] = {
      {"plain \xc3\xa9 \xf0\x9f\x98\x80", "plain \xc3\xa9 \xf0\x9f\x98\x80"},
      {"a\xff" "b", "a" + r + "b"},
      {"\xc0\x80", r + r},                 // overlong lead bytes never start a character
      {"\xed\xa0\x80", r + r + r},         // a surrogate: the second byte is out of range
      {"\xf0\x9f\x98", r},                 // one cut-short character
      {"\xf0\x9f\x98" "a", r + "a"},
      {"\xe2\x82\xe2\x82\xac", r + "\xe2\x82\xac"},
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\xbf", r + r},
      {"\xe0\x80\x80", r + r + r},
      {"\xe1\x80", r},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text);
}

}  // namespace
}  // namespace torvane
