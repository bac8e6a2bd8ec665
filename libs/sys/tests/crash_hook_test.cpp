#include "torvane/sys/crash_hook.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "torvane/sys/files.hpp"
#include "torvane/testkit/child_process.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::sys {
namespace {

// Runs the crash child in `dir` with TORVANE_CRASH_AT set to `crash_at`
// (unset when null).
testkit::ChildRun run_child(const std::filesystem::path& dir, const char* crash_at) {
  const std::string variable = crash_at ? std::string("TORVANE_CRASH_AT=") + crash_at : "TORVANE_CRASH_AT";
  return testkit::run_child(TORVANE_CRASH_CHILD, {dir.string()}, {variable});
}

int count_done(const std::filesystem::path& dir) {
  int done = 0;
  for (int i = 1; i <= 5; ++i) done += path_exists(dir / ("done" + std::to_string(i))) ? 1 : 0;
  return done;
}

TEST(CrashHook, KillsJustBeforeTheNthOperation) {
  struct Case {
    const char* crash_at;
    bool killed;
    int renamed;
    bool part_left;  // the file of the round that was stopped
  };
  const Case cases[] = {
      {"rename:3", true, 2, true},  // the third file is written, not renamed
      {"create:1", true, 0, false},
      {"write:5", true, 4, true},  // the fifth file is created, not yet written
      {nullptr, false, 5, false},
      {"rename:6", false, 5, false},
      {"rename", false, 5, false},  // not <operation>:<count>: ignored
      {"unknown:1", false, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crash_at ? c.crash_at : "(unset)");
    testkit::TempFolder dir;
    const testkit::ChildRun run = run_child(dir.path(), c.crash_at);
    if (c.killed) {
      ASSERT_TRUE(run.killed_by(SIGKILL)) << run.describe();
    } else {
      ASSERT_TRUE(run.succeeded()) << run.describe();
    }
    EXPECT_EQ(count_done(dir.path()), c.renamed);
    EXPECT_EQ(path_exists(dir / ("part" + std::to_string(c.renamed + 1))), c.part_left);
  }
}

TEST(CrashHook, OperationNames) {
  EXPECT_EQ(crash_op_name(CrashOp::Rename), "rename");
  EXPECT_EQ(crash_op_name(CrashOp::Remove), "remove");
  EXPECT_EQ(crash_op_name(CrashOp::Fsync), "fsync");
}

}  // namespace
}  // namespace torvane::sys
