#include "torvane/client/launcher_version.hpp"

#include <gtest/gtest.h>

namespace torvane::client {
namespace {

// One test only: the holder is process-wide and set at most once.
TEST(LauncherVersion, UnknownUntilRecordedThenFixed) {
  EXPECT_EQ(launcher_version(), "unknown");
  set_launcher_version("0.1.4");
  EXPECT_EQ(launcher_version(), "0.1.4");
  set_launcher_version("9.9.9");
  EXPECT_EQ(launcher_version(), "0.1.4");
}

}  // namespace
}  // namespace torvane::client
