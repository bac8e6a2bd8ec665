#include "torvane/sys/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "process_testing.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::sys {
namespace {

using test::eventually;
using test::wait_status;

TEST(StartProcess, FailuresComeBackByKind) {
  testkit::TempFolder folder;
  testkit::write_file(folder / "plain.txt", "not a program\n");
  testkit::write_file(folder / "no-shebang.sh", "echo hello\n");
  std::filesystem::permissions(folder / "no-shebang.sh", std::filesystem::perms::owner_all);
  testkit::write_file(folder / "game.exe", std::string("MZ\x90\0\3\0\0\0", 8));
  std::filesystem::permissions(folder / "game.exe", std::filesystem::perms::owner_all);
  const std::string here = folder.path().string();

  struct Case {
    std::string program;
    std::filesystem::path working_folder;
    StartFailure kind;
    std::string text;
  };
  const Case cases[] = {
      {"torvane-no-such-wrapper", here, StartFailure::NotFound, "No such file or directory"},
      {here + "/missing/game", here, StartFailure::NotFound, "No such file or directory"},
      {here + "/plain.txt/game", here, StartFailure::NotFound, "Not a directory"},
      {"/bin/true", here + "/gone", StartFailure::NotFound, "No such file or directory"},
      // Even root may not run a file without any execute bit.
      {here + "/plain.txt", here, StartFailure::AccessDenied, "Permission denied"},
      {"./no-shebang.sh", here, StartFailure::Other, "Exec format error"},
      {here + "/game.exe", here, StartFailure::Other, "Exec format error"},
  };
  for (const auto& c : cases) {
    auto started = start_process({{c.program, "-windowed"}, c.working_folder, {}});
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error().kind, c.kind) << c.program;
    EXPECT_EQ(started.error().text(), c.text) << c.program;
  }
  EXPECT_FALSE(start_process({{}, here, {}}));
}

std::map<std::string, std::string> read_report(const std::filesystem::path& path) {
  std::map<std::string, std::string> report;
  std::istringstream lines(testkit::read_file(path));
  for (std::string line; std::getline(lines, line);) {
    auto space = line.find_first_of(" \t");
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", space));
    if (key == "env") {
      auto equals = value.find('=');
      report["env " + value.substr(0, equals)] = value.substr(equals + 1);
    } else {
      report[key] = value;
    }
  }
  return report;
}

bool has_signal(const std::string& hex_mask, int signal) {
  return (std::stoull(hex_mask, nullptr, 16) >> (signal - 1)) & 1;
}

TEST(StartProcess, TheProgramGetsItsFolderEnvironmentAndACleanSlate) {
  testkit::TempFolder folder;
  ::setenv("TORVANE_PROBE_KEPT", "from the launcher", 1);
  ::setenv("TORVANE_PROBE_REPLACED", "old", 1);
  // What a launcher leaves behind: a descriptor without close-on-exec, an
  // ignored signal and a blocked one.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  auto previous_usr1 = ::signal(SIGUSR1, SIG_IGN);
  sigset_t blocked;
  sigset_t previous_mask;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR2);
  ::sigprocmask(SIG_BLOCK, &blocked, &previous_mask);

  auto started = start_process({{TORVANE_PROCESS_HELPER, "probe", (folder / "report").string()},
                                folder.path(),
                                {"TORVANE_PROBE_NEW=1", "TORVANE_PROBE_REPLACED=new", "TORVANE_PROBE_EQUALS=a=b",
                                 "TORVANE_PROBE_EMPTY=", "TORVANE_PROBE_NEW=2"}});

  ::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  ::signal(SIGUSR1, previous_usr1);
  ::close(stray);
  ::unsetenv("TORVANE_PROBE_KEPT");
  ::unsetenv("TORVANE_PROBE_REPLACED");
  ASSERT_TRUE(started) << started.error().text();
  int status = wait_status(started->child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  auto report = read_report(folder / "report");
  EXPECT_EQ(report["fds"], "0 1 2");
  EXPECT_EQ(report["cwd"], folder.path().string());
  auto pid = std::to_string(started->identity.pid);
  EXPECT_EQ(report["ids"], pid + ' ' + pid + ' ' + pid) << "leads a session and group of its own";
  EXPECT_EQ(report["env TORVANE_PROBE_KEPT"], "from the launcher");
  EXPECT_EQ(report["env TORVANE_PROBE_REPLACED"], "new");
  EXPECT_EQ(report["env TORVANE_PROBE_NEW"], "2");
  EXPECT_EQ(report["env TORVANE_PROBE_EQUALS"], "a=b");
  EXPECT_EQ(report.count("env TORVANE_PROBE_EMPTY"), 1u);
  EXPECT_EQ(report["env TORVANE_PROBE_EMPTY"], "");
  ASSERT_FALSE(report["SigIgn:"].empty());
  EXPECT_FALSE(has_signal(report["SigIgn:"], SIGUSR1));
  EXPECT_FALSE(has_signal(report["SigBlk:"], SIGUSR2));
}

TEST(StartProcess, ThePathIsSearchedAndTheStartTimeRead) {
  testkit::TempFolder folder;
  auto started = start_process({{"sleep", "600"}, folder.path(), {}});
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(started->child.pid(), started->identity.pid);
  EXPECT_TRUE(ProcessTable::system().alive(started->identity));
  EXPECT_FALSE(started->child.reap()) << "still running";
  ::kill(static_cast<pid_t>(started->identity.pid), SIGKILL);
  EXPECT_TRUE(eventually([&] { return started->child.reap(); }));
  EXPECT_EQ(started->child.pid(), 0u);
  EXPECT_TRUE(started->child.reap());
  EXPECT_FALSE(ProcessTable::system().alive(started->identity));
}

TEST(StartProcess, DroppingTheChildCollectsAnExitThatCame) {
  testkit::TempFolder folder;
  auto started = start_process({{"/bin/true"}, folder.path(), {}});
  ASSERT_TRUE(started);
  auto pid = static_cast<pid_t>(started->identity.pid);
  ASSERT_TRUE(eventually([&] {
    auto stat = ProcessTable::system().read_stat(started->identity.pid);
    return stat && *stat && (*stat)->ended();
  }));
  { ChildProcess dropped = std::move(started->child); }
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace torvane::sys
