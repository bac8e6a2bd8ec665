#include <gtest/gtest.h>

#include "torvane/client/install/repair.hpp"

namespace torvane::client {
namespace {

TEST(RepairMessage, CountsRepairsAndNamesAtMostThreeExtras) {
  struct Case {
    std::size_t repaired;
    std::vector<std::string> extras;
    const char* message;
  };
  const Case cases[] = {
      {0, {}, "Every file checked out."},
      {1, {}, "Repaired 1 file."},
      {3, {}, "Repaired 3 files."},
      {0, {"a.txt"}, "Every file checked out. 1 other file in the folder isn't part of the game (a.txt). It was left alone."},
      {2, {"A", "b"},
       "Repaired 2 files. 2 other files in the folder aren't part of the game (A, b). They were left alone."},
      {1, {"a", "b", "c"},
       "Repaired 1 file. 3 other files in the folder aren't part of the game (a, b, c). They were left alone."},
      {0, {"a", "b", "c", "d", "e"},
       "Every file checked out. 5 other files in the folder aren't part of the game (a, b, c and 2 more). They were "
       "left alone."},
  };
  for (const Case& c : cases) EXPECT_EQ(repair_message(c.repaired, c.extras), c.message);
}

}  // namespace
}  // namespace torvane::client
