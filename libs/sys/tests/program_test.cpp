// The running program, its arguments, a new executable beside it and an exec
// in place, each looked at from a child run of this test program.
#include "torvane/sys/program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "torvane/sys/files.hpp"
#include "torvane/testkit/child_process.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::sys {
namespace {

namespace fs = std::filesystem;

constexpr const char* FOLDER_VARIABLE = "TORVANE_PROGRAM_TEST_FOLDER";

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  auto entries = list_folder(folder);
  if (entries) {
    for (const FolderEntry& entry : *entries) names.push_back(entry.name);
  }
  return names;
}

// Run in a child: prints what the child finds about itself.
TEST(Program, DISABLED_ReportsItself) {
  auto program = running_program();
  ASSERT_TRUE(program) << program.error().describe();
  auto arguments = running_arguments();
  ASSERT_TRUE(arguments) << arguments.error().describe();
  std::printf("program=%s appimage=%d\nargs=", program->path.c_str(), program->appimage ? 1 : 0);
  for (const std::string& argument : *arguments) std::printf("[%s]", argument.c_str());
  std::printf("\n");
}

TEST(Program, TheRunningProgramIsTheAppImageWhenOneIsNamed) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  struct Case {
    const char* what;
    std::string environment;
    std::string shown;
  };
  const Case cases[] = {
      {"no AppImage", "APPIMAGE", "program=" + self + " appimage=0\n"},
      {"an empty name", "APPIMAGE=", "program=" + self + " appimage=0\n"},
      {"an AppImage", "APPIMAGE=/opt/Torvane.AppImage", "program=/opt/Torvane.AppImage appimage=1\n"},
  };
  for (const Case& c : cases) {
    const testkit::ChildRun run =
        testkit::run_child(self, {"--gtest_filter=Program.DISABLED_ReportsItself", "--gtest_also_run_disabled_tests",
                                  "", "two words"},
                           {c.environment});
    ASSERT_TRUE(run.succeeded()) << c.what << ": " << run.describe();
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << c.what << ": " << run.out;
    // Every argument as given, the empty one too, after the program's name.
    EXPECT_NE(run.out.find("args=[" + self +
                           "][--gtest_filter=Program.DISABLED_ReportsItself][--gtest_also_run_disabled_tests][][two "
                           "words]\n"),
              std::string::npos)
        << c.what << ": " << run.out;
  }
}

// Run in a child: creates one new executable beside "torvane" in the folder.
TEST(Program, DISABLED_CreatesAnExecutable) {
  const char* folder = std::getenv(FOLDER_VARIABLE);
  ASSERT_NE(folder, nullptr);
  auto file = create_executable_beside(fs::path(folder) / "torvane", "update");
  ASSERT_TRUE(file) << file.error().describe();
}

TEST(Program, ANewExecutableIsANewFileBesideItsTarget) {
  const testkit::TempFolder folder;
  const fs::path target = folder / "torvane";
  testkit::write_file(target, "the running program");

  auto first = create_executable_beside(target, "update");
  ASSERT_TRUE(first) << first.error().describe();
  ASSERT_TRUE(first->write_all(std::string_view("new")));
  auto second = create_executable_beside(target, "update");
  ASSERT_TRUE(second) << second.error().describe();
  EXPECT_NE(first->path(), second->path());
  for (const fs::path& made : {first->path(), second->path()}) {
    EXPECT_EQ(made.parent_path(), target.parent_path());
    EXPECT_TRUE(std::regex_match(made.filename().string(), std::regex(R"(\.torvane\.update-[0-9a-f]{16})")))
        << made;
    auto status = path_status(made);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->mode, 0755 & ~process_umask());
  }
  EXPECT_EQ(testkit::read_file(target), "the running program");

  // Never a file that is there already.
  auto again = File::open(first->path(), OpenMode::CreateNew, MODE_EXECUTABLE);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), std::errc::file_exists);
  EXPECT_EQ(testkit::read_file(first->path()), "new");

  // Its creation is a crash point: stopped there, nothing is made.
  const testkit::TempFolder stopped;
  const std::string folder_setting = std::string(FOLDER_VARIABLE) + "=" + stopped.path().string();
  const testkit::ChildRun run =
      testkit::run_child_test("Program.DISABLED_CreatesAnExecutable", {"TORVANE_CRASH_AT=create:1", folder_setting});
  EXPECT_TRUE(run.killed_by(SIGKILL)) << run.describe();
  EXPECT_EQ(names_in(stopped.path()), std::vector<std::string>{});
}

// Run in a child: leaves a descriptor open without close-on-exec and becomes
// a shell that tells whether it inherited it, and its arguments.
TEST(Program, DISABLED_BecomesAShell) {
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(fd, 2);
  const std::string script = "[ -e /proc/self/fd/" + std::to_string(fd) +
                             " ] && echo inherited || echo closed; printf '[%s]' \"$0\" \"$@\"";
  const SysError failed = exec_in_place("/bin/sh", {"sh", "-c", script, "zero", "", "two words"});
  FAIL() << failed.describe();
}

// Run in a child, since a failed exec has still marked every descriptor close-on-exec.
TEST(Program, DISABLED_FailsToExec) {
  const SysError failed = exec_in_place("/nonexistent/torvane", {});
  EXPECT_TRUE(failed.not_found());
  std::printf("%s\n", failed.describe().c_str());
}

TEST(Program, AnExecInPlaceClosesDescriptorsAndKeepsEveryArgument) {
  testkit::ChildRun run = testkit::run_child_test("Program.DISABLED_BecomesAShell");
  ASSERT_TRUE(run.succeeded()) << run.describe();
  EXPECT_TRUE(run.out.ends_with("closed\n[zero][][two words]")) << run.out;

  run = testkit::run_child_test("Program.DISABLED_FailsToExec");
  ASSERT_TRUE(run.succeeded()) << run.describe();
  EXPECT_NE(run.out.find("execv /nonexistent/torvane: No such file or directory\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace torvane::sys
