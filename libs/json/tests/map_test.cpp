#include "torvane/json/map.hpp"

#include <gtest/gtest.h>

#include "torvane/json/record.hpp"

namespace torvane::json {
namespace {

struct Catalogue {
  std::map<std::string, std::uint64_t> sizes;
};
constexpr auto json_record(Tag<Catalogue>) {
  return record<Catalogue>("Catalogue", required("sizes", &Catalogue::sizes));
}

TEST(Map, ReadsMembersInOrderAndTheLastRepeatWins) {
  auto c = parse<Catalogue>(R"({"sizes":{"b":1,"a":2,"b":3,"B":4}})");
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->sizes, (std::map<std::string, std::uint64_t>{{"B", 4}, {"a", 2}, {"b", 3}}));
  EXPECT_EQ(to_json(*c), R"({"sizes":{"B":4,"a":2,"b":3}})");
}

TEST(Map, RefusesLikeTheReference) {
  const struct {
    std::string_view document;
    std::string_view error;
  } cases[] = {
      {R"({"sizes":[]})", "invalid type: sequence, expected a map at line 1 column 9"},
      {R"({"sizes":null})", "invalid type: null, expected a map at line 1 column 13"},
      {R"({"sizes":{"a":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {R"({"sizes":{"a":1,}})", "trailing comma at line 1 column 17"},
      {R"({"sizes":{"a" 1}})", "expected `:` at line 1 column 15"},
      {R"({"sizes":{1:1}})", "key must be a string at line 1 column 11"},
      {"{\"sizes\":{\"\xff\":1}}", "invalid unicode code point at line 1 column 13"},
      {R"({"sizes":{"a":1)", "EOF while parsing an object at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto r = parse<Catalogue>(c.document);
    ASSERT_FALSE(r) << c.document;
    EXPECT_EQ(r.error().to_string(), c.error) << c.document;
  }
}

}  // namespace
}  // namespace torvane::json
