#include "torvane/shell/restart.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "torvane/testkit/child_process.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::shell {
namespace {

namespace fs = std::filesystem;

// The program whose file an update has replaced starts again from the new
// file, as the same process, with its arguments and without our descriptors.
TEST(Restart, TheProgramStartsAgainInPlaceFromItsReplacedFile) {
  const testkit::TempFolder folder;
  const fs::path probe = folder / "probe";
  fs::copy_file(TORVANE_RESTART_PROBE, probe);
  const testkit::ChildRun run = testkit::run_child(probe.string(), {"one", "two words"});
  ASSERT_TRUE(run.succeeded()) << run.describe();
  std::smatch found;
  ASSERT_TRUE(std::regex_search(run.out, found, std::regex("first pid=(\\d+)\n"))) << run.out;
  EXPECT_NE(run.out.find("second pid=" + found[1].str() + " inherited=0 args=[one][two words]\n"), std::string::npos)
      << run.out;
}

TEST(Restart, AProgramThatIsGoneIsAnErrorNotAnEnd) {
  const ProgramImage missing{"/nonexistent/torvane", {"torvane"}};
  auto failed = restart_into(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "couldn't start /nonexistent/torvane: No such file or directory");
}

}  // namespace
}  // namespace torvane::shell
