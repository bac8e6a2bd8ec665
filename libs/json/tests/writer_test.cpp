#include "torvane/json/writer.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace torvane::json {
namespace {

TEST(Writer, PutsSeparatorsBetweenMembersAndElements) {
  Writer w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.u64(0);
  w.i64(-9223372036854775807 - 1);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.null();
  w.end_array();
  w.key("b");
  w.boolean(false);
  w.key("c");
  w.u64(18446744073709551615u);
  w.end_object();
  EXPECT_EQ(w.bytes(), R"({"a":[0,-9223372036854775808,{},[],null],"b":false,"c":18446744073709551615})");
}

TEST(Writer, EscapesOnlyQuoteBackslashAndControlBytes) {
  Writer w;
  std::string text;
  for (int c = 0; c < 0x20; ++c) text.push_back(static_cast<char>(c));
  text += "\"\\/\x7f\xc3\xa9";
  w.string(text);
  EXPECT_EQ(w.bytes(),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
            "\\u001d\\u001e\\u001f\\\"\\\\/\x7f\xc3\xa9\"");
}

TEST(Writer, IndentsTwoBlanksPerLevel) {
  Writer w(Style::Indented);
  w.begin_object();
  w.key("format");
  w.u64(1);
  w.key("games");
  w.begin_array();
  w.begin_object();
  w.key("slug");
  w.string("a");
  w.key("none");
  w.begin_object();
  w.end_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.f64(0.5);
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.bytes(),
            "{\n"
            "  \"format\": 1,\n"
            "  \"games\": [\n"
            "    {\n"
            "      \"slug\": \"a\",\n"
            "      \"none\": {}\n"
            "    },\n"
            "    [],\n"
            "    0.5\n"
            "  ]\n"
            "}");
  Writer scalar(Style::Indented);
  scalar.string("x");
  EXPECT_EQ(scalar.bytes(), "\"x\"");
}

TEST(Writer, WritesNonFiniteDoublesAsNull) {
  Writer w;
  w.begin_array();
  w.f64(std::numeric_limits<double>::infinity());
  w.f64(std::numeric_limits<double>::quiet_NaN());
  w.f64(-0.0);
  w.end_array();
  EXPECT_EQ(w.bytes(), "[null,null,-0.0]");
}

TEST(Writer, KeepsPlainRunsAroundEscapes) {
  // Runs longer than a machine word before, between and after escapes.
  const std::string plain = "0123456789abcdefghij";
  Writer w;
  w.string(plain + "\n" + plain + "\"" + plain);
  EXPECT_EQ(w.bytes(), "\"" + plain + "\\n" + plain + "\\\"" + plain + "\"");
}

}  // namespace
}  // namespace torvane::json
