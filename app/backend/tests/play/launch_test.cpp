// Starting games for real: what the started program gets, what a failed
// start says, and what a launch leaves in the state and on disk.
#include "torvane/backend/play/launch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "play_fixture.hpp"
#include "torvane/backend/state/game_entry.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::PlayTest;

// Runs launch_game on the game "g" with real scripts in its install folder. Tests that expect a
// start go through launch(), while those that expect a refusal call launch_game directly.
class Launch : public PlayTest {
 protected:
  // The launch file's full path as the messages show it.
  std::string launch_file(const std::string& name = "run.sh") const { return (dirs.install / name).string(); }

  void set_command(const std::string& command) {
    launcher->with_engine([&](EngineState& engine) { engine.settings.launch_commands["g"] = command; });
  }

  // Passes the result of launch_game on unchanged and, after a start, hands the new process group
  // to the reaper.
  Result<void, std::string> launch() {
    auto launched = launch_game(launcher, "g");
    // The watch is looked up only after a successful start, and it can be null, in which case
    // there is no group to hand over.
    if (auto started = launched ? watch() : nullptr) {
      std::lock_guard hold(started->members_lock);
      reaper.group(started->group);
    }
    return launched;
  }
};

// Each refusal must come before a process is started: the script would create "started", and
// neither that file, nor a run record, nor a watcher may exist afterwards.
TEST_F(Launch, RefusedBeforeAnythingStarts) {
  game_script("touch started");
  struct Case {
    const char* name;
    std::function<void(GameEntry&)> change;
    std::string command;
    std::string error;
  };
  const Case cases[] = {
      {"running", [](GameEntry& game) { game.watch = std::make_shared<ProcessWatch>(); }, "", "Already running."},
      {"not installed", [](GameEntry& game) { game.location.reset(); }, "", "Not installed"},
      {"no launch file", [](GameEntry& game) { game.launch.reset(); }, "", "This game has no launch file"},
      {"open quote", [](GameEntry&) {}, "-name \"open", "The launch command has a quote that isn't closed."},
  };
  for (const auto& c : cases) {
    // The entry is saved and put back, and the commands are cleared, so that each case breaks
    // exactly one thing.
    const GameEntry before = entry();
    change_entry(c.change);
    if (!c.command.empty()) set_command(c.command);
    auto launched = launch_game(launcher, "g");
    ASSERT_FALSE(launched) << c.name;
    EXPECT_EQ(launched.error(), c.error) << c.name;
    change_entry([&](GameEntry& game) { game = before; });
    launcher->with_engine([&](EngineState& engine) { engine.settings.launch_commands.clear(); });
  }
  auto unknown = launch_game(launcher, "other");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown game");
  EXPECT_FALSE(fs::exists(dirs.install / "started"));
  EXPECT_FALSE(fs::exists(dirs.running_json()));
  EXPECT_EQ(launcher->watchers.running(), 0u);
}

// These launches get as far as trying to start a program. The hint about the launch command is
// added only when the settings hold one, even if it is just `A=1`.
TEST_F(Launch, AFailedStartSaysWhyAndPointsAtTheCommandWhenThereIsOne) {
  // Written without the execute bit, so starting it is denied.
  testkit::write_file(dirs.install / "plain.sh", "echo no execute bit\n");
  testkit::write_file(dirs.install / "no-shebang.sh", "echo hello\n");
  // It may run but has no `#!` line, so the system refuses it with "Exec format error". The start
  // reports that and does not fall back to a shell.
  fs::permissions(dirs.install / "no-shebang.sh", fs::perms::owner_all);
  const std::string hint = " Check the game's launch command.";
  struct Case {
    std::string launch;
    std::optional<std::string> command;
    std::string error;
  };
  // The message names the program that could not be started: with `umu-run %command%` that is
  // umu-run and not the game's file.
  const Case cases[] = {
      {"missing.sh", std::nullopt, "Couldn't find " + launch_file("missing.sh") + ". Is it installed?"},
      {"missing.sh", "-windowed", "Couldn't find " + launch_file("missing.sh") + ". Is it installed?" + hint},
      {"run.sh", "umu-run %command%", "Couldn't find umu-run. Is it installed?" + hint},
      {"plain.sh", std::nullopt, launch_file("plain.sh") + " isn't allowed to run (is it executable?)."},
      {"plain.sh", "A=1", launch_file("plain.sh") + " isn't allowed to run (is it executable?)." + hint},
      {"no-shebang.sh", std::nullopt, "Couldn't start " + launch_file("no-shebang.sh") + ": Exec format error."},
      {"no-shebang.sh", "-x", "Couldn't start " + launch_file("no-shebang.sh") + ": Exec format error." + hint},
  };
  // An error from an earlier run is planted to show that a failed start neither clears nor
  // replaces it.
  change_entry([](GameEntry& game) { game.error = "from before"; });
  for (const auto& c : cases) {
    change_entry([&](GameEntry& game) { game.launch = c.launch; });
    launcher->with_engine([&](EngineState& engine) {
      engine.settings.launch_commands.clear();
      if (c.command) engine.settings.launch_commands["g"] = *c.command;
    });
    auto launched = launch_game(launcher, "g");
    ASSERT_FALSE(launched) << c.launch;
    EXPECT_EQ(launched.error(), c.error);
    EXPECT_FALSE(running());
    EXPECT_EQ(entry().error, "from before") << "nothing changes";
  }
  EXPECT_FALSE(fs::exists(dirs.running_json()));
  EXPECT_EQ(launcher->watchers.running(), 0u);
}

// The probe's report: each line's words after the first, by that first word.
std::map<std::string, std::set<std::string>> read_report(const fs::path& path) {
  std::map<std::string, std::set<std::string>> report;
  std::istringstream lines(testkit::read_file(path));
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    // A line without a space is stored as an empty entry under its word. The set drops repeats and
    // sorts, so the order in which the environment is reported does not matter.
    report[line.substr(0, space)].insert(space == std::string::npos ? "" : line.substr(space + 1));
  }
  return report;
}

// Runs a command that uses each feature at once and compares what the game saw: arguments,
// environment, working folder and open descriptors.
TEST_F(Launch, TheGameGetsItsFolderArgumentsEnvironmentAndNoStrayDescriptor) {
  // run.sh notes its arguments, then the probe notes what the program got.
  game_script(std::string("printf '%s\\n' \"$@\" > args\nexec ") + TORVANE_PROCESS_HELPER + " probe report");
  // The first two words are leading assignments and become environment. `env -u` then removes the
  // dropped variable before the game starts, and TORVANE_PROBE_ARG=1 stays an argument because it
  // follows the program.
  set_command(
      "  TORVANE_PROBE_SET=one TORVANE_PROBE_SPACE='two words' env -u TORVANE_PROBE_DROPPED %command% "
      "-windowed \"a b\" TORVANE_PROBE_ARG=1\n");
  ::setenv("TORVANE_PROBE_KEPT", "kept", 1);
  ::setenv("TORVANE_PROBE_DROPPED", "dropped", 1);
  // It has to stay open across the launch, since a child inherits the descriptors open at that
  // moment.
  const int stray = ::open("/dev/null", O_RDONLY);  // no close-on-exec, as libcurl's sockets
  // Descriptors 0 to 2 are expected in the game anyway, so a lower number would prove nothing.
  ASSERT_GE(stray, 3);
  auto launched = launch();
  ::close(stray);
  ::unsetenv("TORVANE_PROBE_KEPT");
  ::unsetenv("TORVANE_PROBE_DROPPED");
  ASSERT_TRUE(launched) << launched.error();

  ASSERT_TRUE(eventually([&] { return fs::exists(dirs.install / "report"); }));
  // `a b` arrives as one argument without its quotes.
  EXPECT_EQ(testkit::read_file(dirs.install / "args"), "-windowed\na b\nTORVANE_PROBE_ARG=1\n");
  auto report = read_report(dirs.install / "report");
  using Lines = std::set<std::string>;
  // Only standard input, output and error are left; the stray descriptor would show up as a
  // further number.
  EXPECT_EQ(report["fds"], Lines{"0 1 2"});
  EXPECT_EQ(report["cwd"], Lines{fs::canonical(dirs.install).string()});
  // TORVANE_PROBE_KEPT shows that the launcher's own environment is passed on, while the dropped
  // variable is missing.
  EXPECT_EQ(report["env"], (Lines{"TORVANE_PROBE_KEPT=kept", "TORVANE_PROBE_SET=one", "TORVANE_PROBE_SPACE=two words"}));
  EXPECT_TRUE(ended());
}

TEST_F(Launch, ARelativeLibraryStillStartsFromTheAbsoluteInstallFolder) {
  const fs::path previous = fs::current_path();
  // The working folder is moved so that the relative root "library" leads to the fixture's
  // library. It is put back before the first assertion, so a failure does not leave later tests in
  // the wrong folder.
  fs::current_path(folder.path());
  change_entry([](GameEntry& game) { game.location->root = "library"; });
  game_script("pwd > where");
  auto launched = launch();
  fs::current_path(previous);
  ASSERT_TRUE(launched) << launched.error();
  // The redirection creates the file before pwd writes to it, so the test waits for the final
  // newline and not just for the file.
  ASSERT_TRUE(eventually([&] { return testkit::read_file(dirs.install / "where").ends_with("\n"); }));
  EXPECT_EQ(testkit::read_file(dirs.install / "where"), fs::canonical(dirs.install).string() + "\n");
  EXPECT_TRUE(ended());
}

TEST_F(Launch, TheLaunchTargetRunsTheFileItMatchedNeverItsOwnText) {
  // Validation matches the target without letter case, so this build is
  // accepted; the file on disk is bin/start.sh.
  core::Manifest manifest;
  manifest.version = "1.0.0";
  manifest.launch = "BIN/START.SH";
  core::FileEntry file;
  file.path = "bin/start.sh";
  manifest.files.push_back(file);
  // The entry takes the path of the matching file in the manifest, so BIN/START.SH is stored as
  // bin/start.sh.
  change_entry([&](GameEntry& game) { set_installed_manifest(game, manifest); });
  EXPECT_EQ(entry().launch, "bin/start.sh");
  test::write_script(dirs.install / "bin" / "start.sh", "echo matched > ran");
  // On a file system that tells letter case apart this is a second script. It would leave "target"
  // in the file if the manifest's own text were run.
  test::write_script(dirs.install / "BIN" / "START.SH", "echo target > ran");

  ASSERT_TRUE(launch());
  ASSERT_TRUE(ended());
  EXPECT_EQ(testkit::read_file(dirs.install / "ran"), "matched\n");

  // A manifest.json edited by hand to name no file offers no launch file.
  manifest.launch = "start.sh";
  // The match is on the whole path: "start.sh" does not find "bin/start.sh", so the entry has no
  // launch file.
  change_entry([&](GameEntry& game) { set_installed_manifest(game, manifest); });
  EXPECT_EQ(entry().launch, std::nullopt);
}

// Follows one start from the cleared entry through the watch and the run record to the end of the
// game, when the record is removed.
TEST_F(Launch, ARunningGameIsWatchedInJobModeAndRecorded) {
  game_script("exec sleep 600");
  // The old error and close time must be gone after the start, as they belong to an earlier run.
  change_entry([](GameEntry& game) {
    game.error = "an old failure";
    game.closing_since = 5;
    game.job = JobProgress{};  // a job does not stop a launch
  });
  ASSERT_TRUE(launch());
  const auto started = watch();
  ASSERT_NE(started, nullptr);
  // Because of `exec` the shell turns into sleep under the same pid, so there is exactly one
  // member.
  EXPECT_EQ(started->mode, WatchMode::Job);
  ProcessMember leader;
  {
    std::lock_guard hold(started->members_lock);
    ASSERT_EQ(started->members.size(), 1u);
    leader = started->members.front();
    EXPECT_EQ(started->group, leader.pid) << "the game leads its own session";
  }
  EXPECT_TRUE(sys::ProcessTable::system().alive(leader));
  // The record on disk names the same group and member as the watch in memory.
  EXPECT_EQ(record(), (RunRecord{leader.pid, {leader}}));
  EXPECT_EQ(entry().error, std::nullopt);
  EXPECT_EQ(entry().closing_since, std::nullopt);
  EXPECT_EQ(launcher->watchers.running(), 1u);

  // A second launch is refused while the first still runs.
  auto again = launch_game(launcher, "g");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Already running.");

  ::kill(static_cast<pid_t>(leader.pid), SIGKILL);
  EXPECT_TRUE(ended());
  EXPECT_FALSE(fs::exists(dirs.running_json()));
}

}  // namespace
}  // namespace torvane::backend
