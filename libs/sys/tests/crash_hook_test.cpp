#include "torvane/sys/crash_hook.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <string>
#include <vector>

#include "torvane/testkit/temp_folder.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::sys {
namespace {

// Runs the crash child in `dir` with TORVANE_CRASH_AT set to `crash_at`
// (unset when null) and returns its wait status.
int run_child(const std::filesystem::path& dir, const char* crash_at) {
  std::string child = TORVANE_CRASH_CHILD;
  std::string folder = dir.string();
  std::vector<char*> argv = {child.data(), folder.data(), nullptr};
  std::string variable = std::string("TORVANE_CRASH_AT=") + (crash_at ? crash_at : "");
  std::vector<char*> envp;
  if (crash_at) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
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
    int status = run_child(dir.path(), c.crash_at);
    if (c.killed) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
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
