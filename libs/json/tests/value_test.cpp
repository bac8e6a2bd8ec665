#include "torvane/json/value.hpp"

#include <gtest/gtest.h>

namespace torvane::json {
namespace {

// What the reference JSON library answers for each document read as a value
// of any shape: "ok" and the value written back compactly, or "error" and the
// message with its position.
struct Golden {
  std::string_view document;
  std::string_view expected;
};

constexpr Golden GOLDEN[] = {
    {"", "error EOF while parsing a value at line 1 column 0"},
    {" \n ", "error EOF while parsing a value at line 2 column 1"},
    {"x", "error expected value at line 1 column 1"},
    {"\xef\xbb\xbf[]", "error expected value at line 1 column 1"},
    {"+1", "error expected value at line 1 column 1"},
    {"[1,]", "error trailing comma at line 1 column 4"},
    {"[1 2]", "error expected `,` or `]` at line 1 column 4"},
    {"{\"a\":1,}", "error trailing comma at line 1 column 8"},
    {"{\"a\" 1}", "error expected `:` at line 1 column 6"},
    {"{1:2}", "error key must be a string at line 1 column 2"},
    {"{\"a\":1 \"b\"}", "error expected `,` or `}` at line 1 column 8"},
    {"tru", "error EOF while parsing a value at line 1 column 3"},
    {"trux", "error expected ident at line 1 column 4"},
    {"nul", "error EOF while parsing a value at line 1 column 3"},
    {"[", "error EOF while parsing a list at line 1 column 1"},
    {"{", "error EOF while parsing an object at line 1 column 1"},
    {"\"abc", "error EOF while parsing a string at line 1 column 4"},
    {"\"a\\", "error EOF while parsing a string at line 1 column 3"},
    {"\"\\x\"", "error invalid escape at line 1 column 3"},
    {"\"\\u12\"", "error EOF while parsing a string at line 1 column 6"},
    {"\"\\u12G4\"", "error invalid escape at line 1 column 6"},
    {"\"\x01\"", "error control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
    {"\"a\x1f""b\"", "error control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"a\xff\"", "error invalid unicode code point at line 1 column 4"},
    {"\"\\ud800\"", "error unexpected end of hex escape at line 1 column 8"},
    {"\"\\ud800x\"", "error unexpected end of hex escape at line 1 column 8"},
    {"\"\\ud800\\n\"", "error unexpected end of hex escape at line 1 column 9"},
    {"\"\\udc00\"", "error lone leading surrogate in hex escape at line 1 column 7"},
    {"\"\\ud800\\ud800\"", "error lone leading surrogate in hex escape at line 1 column 13"},
    {"\"\\ud83d\\ude00\\u00e9\\u0000\\/\"", "ok \"\xf0\x9f\x98\x80\xc3\xa9\\u0000/\""},
    {"\"\x7f\xc3\xa9\"", "ok \"\x7f\xc3\xa9\""},
    {"01", "error invalid number at line 1 column 2"},
    {"-01", "error invalid number at line 1 column 3"},
    {"1.", "error EOF while parsing a value at line 1 column 2"},
    {"1.e", "error invalid number at line 1 column 3"},
    {"1e", "error EOF while parsing a value at line 1 column 2"},
    {"1e+", "error EOF while parsing a value at line 1 column 3"},
    {"-", "error EOF while parsing a value at line 1 column 1"},
    {"-a", "error invalid number at line 1 column 2"},
    {"1e999", "error number out of range at line 1 column 5"},
    {"-1e999", "error number out of range at line 1 column 6"},
    {"1e-400", "ok 0.0"},
    {"-0", "ok -0.0"},
    {"0", "ok 0"},
    {"-0.0", "ok -0.0"},
    {"18446744073709551615", "ok 18446744073709551615"},
    {"18446744073709551616", "ok 1.8446744073709552e19"},
    {"-9223372036854775808", "ok -9223372036854775808"},
    {"-9223372036854775809", "ok -9.223372036854776e18"},
    {"123456789012345678901234567890", "ok 1.2345678901234568e29"},
    {"1.7976931348623157e308", "ok 1.7976931348623157e308"},
    {"1.7976931348623159e308", "error number out of range at line 1 column 22"},
    {"5e-324", "ok 5e-324"},
    {"2.2250738585072011e-308", "ok 2.2250738585072014e-308"},
    {"9007199254740993.0", "ok 9007199254740994.0"},
    {"0.1234567890123456789", "ok 0.12345678901234568"},
    {"[1000000.0,0.00001,0.000012345,1000000000000000.0,1e16,9.99e-6,1.5e-7,1e21,1.2345678901234568e17,0.1,0.30000000000000004,1.5,-2.25e10,100,1E2,1e+2,12.5e-1]", "ok [1000000.0,0.00001,0.000012345,1000000000000000.0,1e16,9.99e-6,1.5e-7,1e21,1.2345678901234568e17,0.1,0.30000000000000004,1.5,-22500000000.0,100,100.0,100.0,1.25]"},
    {"[1e15,1e-5,1e-6,123456789012345.6,1234567890123456.7,0.000123,-1e-7,4.9e-324,2.5e300]", "ok [1000000000000000.0,0.00001,1e-6,123456789012345.6,1234567890123456.8,0.000123,-1e-7,5e-324,2.5e300]"},
    {"{\"b\":1,\"a\":2,\"b\":3,\"\":null,\"B\":[true,false],\"\xc3\xa9\":{},\"a\\u0000\":\"x\"}", "ok {\"\":null,\"B\":[true,false],\"a\":2,\"a\\u0000\":\"x\",\"b\":3,\"\xc3\xa9\":{}}"},
    {"{\"a\":[1,{\"b\":[]}],\"c\":{\"d\":{\"e\":null}}}", "ok {\"a\":[1,{\"b\":[]}],\"c\":{\"d\":{\"e\":null}}}"},
    {"[1]x", "error trailing characters at line 1 column 4"},
    {"[1] ", "ok [1]"},
    {"[1]\n\n x", "error trailing characters at line 3 column 2"},
    {"{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": tru\n}", "error expected ident at line 7 column 0"},
    {"{\n  \"a\": [\n    1,\n    2,\n  ]\n}", "error trailing comma at line 5 column 3"},
    {"{\n  \"a\": \"b\n\"\n}", "error control character (\\u0000-\\u001F) found while parsing a string at line 3 column 0"},
    {"[\n1,\n2\n", "error EOF while parsing a list at line 4 column 0"},
    {"{\"a\":{\"a\":{\"a\":{\"a\":[[[[{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", "error recursion limit exceeded at line 1 column 168"},
};

std::string answer(std::string_view document) {
  auto value = parse<Value>(document);
  if (!value) return "error " + value.error().to_string();
  return "ok " + to_json(*value);
}

TEST(Value, AnswersLikeTheReferenceLibrary) {
  for (const auto& [document, expected] : GOLDEN) EXPECT_EQ(answer(document), expected) << document;
}

TEST(Value, LimitsNestingAtTheHundredTwentyEighthLevel) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(answer(nested(127)), "ok " + nested(127));
  EXPECT_EQ(answer(nested(128)), "error recursion limit exceeded at line 1 column 128");
}

TEST(Value, BuildsAndFindsMembers) {
  Value::Object body;
  body["zeta"] = Value(std::uint64_t{18446744073709551615u});
  body["Alpha"] = Value(-5);
  body["\xc3\xa9"] = Value(0.5);
  body["alpha"] = Value(Value::Array{Value(), Value(true), Value("t\"x")});
  const Value value(std::move(body));
  EXPECT_EQ(to_json(value),
            R"({"Alpha":-5,"alpha":[null,true,"t\"x"],"zeta":18446744073709551615,")"
            "\xc3\xa9\":0.5}");
  ASSERT_NE(value.find("Alpha"), nullptr);
  EXPECT_EQ(value.find("Alpha")->as_number()->i, -5);
  EXPECT_EQ(value.find("missing"), nullptr);
  EXPECT_EQ(Value("x").find("x"), nullptr);
  EXPECT_EQ(*parse<Value>(to_json(value)), value);
  EXPECT_NE(Value(1), Value(1.0));
}

}  // namespace
}  // namespace torvane::json
