#include "torvane/json/reader.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "torvane/json/record.hpp"

namespace torvane::json {
namespace {

template <class T>
std::string error_of(std::string_view document) {
  auto r = parse<T>(document);
  return r ? "ok" : r.error().to_string();
}

TEST(Reader, UnescapesStrings) {
  const struct {
    std::string_view document;
    std::string text;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0000\u00e9\u20AC")", std::string("\0\xc3\xa9\xe2\x82\xac", 6)},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"\"\xc3\xa9\xf4\x8f\xbf\xbf\x7f\"", "\xc3\xa9\xf4\x8f\xbf\xbf\x7f"},
      {R"("a long text with an escape \n after sixteen bytes")", "a long text with an escape \n after sixteen bytes"},
  };
  for (const auto& c : cases) {
    auto text = parse<std::string>(c.document);
    ASSERT_TRUE(text) << c.document << ": " << text.error().to_string();
    EXPECT_EQ(*text, c.text);
  }
}

TEST(Reader, RefusesBadUtf8AtTheClosingQuote) {
  // Overlong, surrogate, above U+10FFFF, truncated, stray continuation.
  for (std::string_view bad : {"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80", "\xff"}) {
    const std::string document = "\"ab" + std::string(bad) + "cd\"";
    EXPECT_EQ(error_of<std::string>(document),
              "invalid unicode code point at line 1 column " + std::to_string(document.size()));
  }
  // A syntax error later in the same string wins.
  EXPECT_EQ(error_of<std::string>("\"\xff\\q\""), "invalid escape at line 1 column 4");
}

TEST(Reader, HoldsNumbersLikeTheReference) {
  EXPECT_EQ(*parse<std::uint64_t>("18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(*parse<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*parse<std::int64_t>(" 0 "), 0);
  EXPECT_EQ(error_of<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(error_of<std::uint64_t>("18446744073709551616"),
            "invalid type: floating point `18446744073709552000`, expected u64 at line 1 column 20");
  EXPECT_EQ(error_of<std::int64_t>("-9223372036854775809"),
            "invalid type: floating point `-9223372036854776000`, expected i64 at line 1 column 20");
  EXPECT_EQ(error_of<std::uint8_t>("-0"), "invalid type: floating point `-0`, expected u8 at line 1 column 2");
  EXPECT_EQ(error_of<std::uint16_t>("65536"), "invalid value: integer `65536`, expected u16 at line 1 column 5");
  EXPECT_EQ(error_of<std::int32_t>("1e400"), "number out of range at line 1 column 5");
  EXPECT_EQ(error_of<std::int32_t>("-"), "EOF while parsing a value at line 1 column 1");
  EXPECT_EQ(error_of<std::int32_t>("-x"), "invalid number at line 1 column 2");
  EXPECT_EQ(error_of<std::int32_t>("1.e"), "invalid number at line 1 column 3");
}

// Each level of this record is an array (its array form) holding an array.
struct Node {
  std::vector<Node> children;
};
constexpr auto json_record(Tag<Node>) { return record<Node>("Node", defaulted("children", &Node::children)); }

TEST(Reader, LimitsNestingAtTheHundredTwentyEighthLevel) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(error_of<Node>(nested(127)), "ok");
  EXPECT_EQ(error_of<Node>(nested(128)), "recursion limit exceeded at line 1 column 128");
}

struct Nothing {
  int unused = 0;
};
constexpr auto json_record(Tag<Nothing>) { return record<Nothing>("Nothing"); }

TEST(Reader, SkipsUndeclaredValuesOfAnyDepthWithoutCheckingTheirContent) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(error_of<Nothing>("{\"a\":" + deep + "}"), "ok");
  EXPECT_EQ(error_of<Nothing>("{\"a\":[1e999,\"\xff\",\"\\ud800\",{\"b\":{}}],\"c\":-0.5E+3}"), "ok");
  EXPECT_EQ(error_of<Nothing>(R"({"a":[01]})"), "invalid number at line 1 column 8");
  EXPECT_EQ(error_of<Nothing>("{\"a\":\"\x01\"}"), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 6");
  EXPECT_EQ(error_of<Nothing>(R"({"a":[1,]})"), "expected value at line 1 column 9");
  EXPECT_EQ(error_of<Nothing>(R"({"a":{"b":1,}})"), "key must be a string at line 1 column 13");
}

}  // namespace
}  // namespace torvane::json
