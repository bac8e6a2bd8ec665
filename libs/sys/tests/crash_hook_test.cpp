#include "torvane/sys/crash_hook.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "torvane/sys/files.hpp"
#include "torvane/testkit/child_process.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::sys {
namespace {

// How the crash child flushes: never, each file and folder, or the whole
// file system once.
enum class Flushes { None, Each, FileSystem };

// Runs the crash child in `dir` with TORVANE_CRASH_AT set to `crash_at`
// (unset when null).
testkit::ChildRun run_child(const std::filesystem::path& dir, const char* crash_at, Flushes flushes = Flushes::None) {
  const std::string variable = crash_at ? std::string("TORVANE_CRASH_AT=") + crash_at : "TORVANE_CRASH_AT";
  std::vector<std::string> args{dir.string()};
  if (flushes == Flushes::Each) args.push_back("durable");
  if (flushes == Flushes::FileSystem) args.push_back("syncfs");
  return testkit::run_child(TORVANE_CRASH_CHILD, args, {variable});
}

int count_done(const std::filesystem::path& dir) {
  int done = 0;
  for (int i = 1; i <= 5; ++i) done += path_exists(dir / ("done" + std::to_string(i))) ? 1 : 0;
  return done;
}

// Each file of the folder with its bytes.
std::map<std::string, std::string> files_in(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  auto entries = list_folder(dir);
  if (!entries) return files;
  for (const auto& entry : *entries) {
    auto bytes = read_file(dir / entry.name, 1 << 20);
    files[entry.name] = bytes ? *bytes : "<unreadable>";
  }
  return files;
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
      // Unhindered, the child removes done1 at the end.
      {nullptr, false, 4, false},
      {"rename:6", false, 4, false},
      {"rename", false, 4, false},  // not <operation>:<count>: ignored
      {"unknown:1", false, 4, false},
      {"rename:1:power", false, 4, false},  // only "power-loss" names the cut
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

// A cut as the power fails: what was never flushed is gone, and so are the
// renames and removals whose folder was not flushed after them.
TEST(CrashHook, APowerCutLosesWhatWasNotFlushed) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* crash_at;
    Flushes flushes;
    Files left;
  };
  const Files none_durable{{"part1", ""}, {"part2", ""}, {"part3", ""}, {"part4", ""}, {"part5", ""}};
  const Files all_durable{{"done2", "x"}, {"done3", "x"}, {"done4", "x"}, {"done5", "x"}};
  const Case cases[] = {
      // Never flushed: the renames undone, every file empty.
      {"rename:3:power-loss", Flushes::None, {{"part1", ""}, {"part2", ""}, {"part3", ""}}},
      // Flushed with their folder: the two renames stay, and the third file keeps its byte.
      {"rename:3:power-loss", Flushes::Each, {{"done1", "x"}, {"done2", "x"}, {"part3", "x"}}},
      // The removal undone too, then the renames: done1 comes back and goes back to part1.
      {"create:6:power-loss", Flushes::None, none_durable},
      {"create:6:power-loss", Flushes::Each, all_durable},
      // One flush of the file system: nothing is durable before it, everything after.
      {"syncfs:1:power-loss", Flushes::FileSystem, none_durable},
      {"create:6:power-loss", Flushes::FileSystem, all_durable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.crash_at) + " flushes " + std::to_string(static_cast<int>(c.flushes)));
    testkit::TempFolder dir;
    const testkit::ChildRun run = run_child(dir.path(), c.crash_at, c.flushes);
    ASSERT_TRUE(run.killed_by(SIGKILL)) << run.describe();
    EXPECT_EQ(files_in(dir.path()), c.left);
  }
}

TEST(CrashHook, OperationNames) {
  EXPECT_EQ(crash_op_name(CrashOp::Rename), "rename");
  EXPECT_EQ(crash_op_name(CrashOp::Remove), "remove");
  EXPECT_EQ(crash_op_name(CrashOp::Fsync), "fsync");
  EXPECT_EQ(crash_op_name(CrashOp::SyncFs), "syncfs");
}

}  // namespace
}  // namespace torvane::sys
