#include "torvane/core/path_text.hpp"

#include <gtest/gtest.h>

namespace torvane::core {
namespace {

TEST(RelativePathText, JoinsComponentsWithSlash) {
  EXPECT_EQ(*relative_path_text("a/b/c.txt"), "a/b/c.txt");
  EXPECT_EQ(*relative_path_text("one"), "one");
  EXPECT_EQ(*relative_path_text("\xc3\xa9t\xc3\xa9/\xf0\x9f\x8e\xae"), "\xc3\xa9t\xc3\xa9/\xf0\x9f\x8e\xae");
  EXPECT_EQ(*relative_path_text("./a/../b"), "./a/../b");
}

TEST(RelativePathText, NonUtf8ComponentFails) {
  const char* bad[] = {
      "ok/\xff",          // not a UTF-8 byte at all
      "\xed\xa0\x80/x",   // an encoded surrogate
      "\xc0\xaf",         // overlong "/"
      "\xe2\x82",         // cut short
      "\xf4\x90\x80\x80", // above U+10FFFF
  };
  for (const char* path : bad) {
    auto result = relative_path_text(path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(), make_non_utf8_path_error());
    EXPECT_EQ(result.error().full(), "non-UTF-8 path");
  }
}

TEST(NextComponentText, StepsToTheEnd) {
  const std::filesystem::path path("x/y");
  auto it = path.begin();
  EXPECT_EQ(*next_component_text(it, path.end()), "x");
  EXPECT_EQ(*next_component_text(it, path.end()), "y");
  EXPECT_EQ(*next_component_text(it, path.end()), std::nullopt);
}

}  // namespace
}  // namespace torvane::core
