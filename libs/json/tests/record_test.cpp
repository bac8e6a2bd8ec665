#include "torvane/json/record.hpp"

#include <gtest/gtest.h>

namespace torvane::json {
namespace {

struct Sample {
  std::string name;
  std::optional<std::string> note;   // written as null when none
  std::optional<std::uint32_t> tag;  // left out when none
  std::string access = "public";
  std::vector<bool> flags;
};
constexpr auto json_record(Tag<Sample>) {
  return record<Sample>("Sample", required("name", &Sample::name), optional("note", &Sample::note),
                        optional("tag", &Sample::tag, WhenNone::LeaveOut),
                        defaulted("access", &Sample::access), defaulted("flags", &Sample::flags));
}

TEST(Record, DefaultsAndNonesInBothForms) {
  for (std::string_view document : {R"({"name":"n"})", R"({"tag":null,"note":null,"name":"n"})", R"(["n"])",
                                    R"(["n",null,null])"}) {
    auto s = parse<Sample>(document);
    ASSERT_TRUE(s) << document << ": " << s.error().to_string();
    EXPECT_EQ(s->name, "n");
    EXPECT_FALSE(s->note);
    EXPECT_FALSE(s->tag);
    EXPECT_EQ(s->access, "public");
    EXPECT_EQ(to_json(*s), R"({"name":"n","note":null,"access":"public","flags":[]})");
  }
  auto s = parse<Sample>(R"(["n","x",7,"private",[true]])");
  ASSERT_TRUE(s);
  EXPECT_EQ(to_json(*s), R"({"name":"n","note":"x","tag":7,"access":"private","flags":[true]})");
}

TEST(Record, MatchesKeysByTheirUnescapedBytes) {
  // Near misses of the expected key, an escaped spelling of it, another case.
  auto s = parse<Sample>(R"({"nam":1,"name2":2,"Name":3,"n\u0061me":"n","note" :"x","tagg":{}})");
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->name, "n");
  EXPECT_EQ(s->note, "x");
  EXPECT_FALSE(parse<Sample>(R"({"name":"a","nam\u0065":"b"})"));
}

TEST(Record, RefusesLikeTheReference) {
  const struct {
    std::string_view document;
    std::string_view error;
  } cases[] = {
      {R"({"note":"x"})", "missing field `name` at line 1 column 12"},
      {"{\"name\":\"a\",\"name\" \n:1}", "duplicate field `name` at line 2 column 0"},
      {R"({"name":"a","name"})", "duplicate field `name` at line 1 column 19"},
      {R"([])", "invalid length 0, expected struct Sample with 5 elements at line 1 column 2"},
      {R"(["n",null,null,"a",[],1])", "trailing characters at line 1 column 23"},
      {R"(["n",null,null,"a",[],])", "trailing comma at line 1 column 23"},
      {R"({"name":"a","access":null})", "invalid type: null, expected a string at line 1 column 25"},
      {R"({"name":"a","flags":[1]})", "invalid type: integer `1`, expected a boolean at line 1 column 22"},
      {R"({"name":"a","flags":{}})", "invalid type: map, expected a sequence at line 1 column 20"},
      {R"("a\nb")", R"(invalid type: string "a\nb", expected struct Sample at line 1 column 6)"},
      {R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {R"({"name":"a" "x"})", "expected `,` or `}` at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto s = parse<Sample>(c.document);
    ASSERT_FALSE(s) << c.document;
    EXPECT_EQ(s.error().to_string(), c.error) << c.document;
  }
}

}  // namespace
}  // namespace torvane::json
