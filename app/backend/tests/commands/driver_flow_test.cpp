// One user's whole session through torvane-commands against the local
// catalogue server: sign in, refresh, install, play and close, a launch
// command, uninstall, sign out.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "torvane/backend/commands/start_launcher.hpp"
#include "torvane/catalogue_server/testing/served_catalogue.hpp"
#include "torvane/sys/lock.hpp"
#include "torvane/testkit/child_process.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;
namespace server = torvane::catalogue_server;
using namespace std::chrono_literals;

// The lines of `out` that begin with `prefix`.
std::vector<std::string> lines_starting(const std::string& out, std::string_view prefix) {
  // Lines are returned whole and in order, prefix included. Callers end the prefix with a space so
  // that it matches a complete first word.
  std::vector<std::string> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

TEST(DriverFlow, SignInPlayAndLeave) {
  server::test::ServedCatalogue served;
  ASSERT_TRUE(served.start());
  ASSERT_TRUE(served.catalogue().add_user("ana@example.com", "Ana"));
  served.server().accounts().set_device_settings({1s, 600s, "ana@example.com"});
  served.add_game("demo", "public", "Demo");
  server::test::PublishOptions options;
  options.executables = {"run.sh"};
  options.launch = "run.sh";
  // The script sleeps so that the game is still running when the second play is refused and
  // close_game has something to close. With exec, the sleep takes the place of the shell instead
  // of being its child.
  served.publish("demo", "1.0", {{"run.sh", "#!/bin/sh\nexec sleep 30\n"}, {"data/level.txt", "level one"}}, options);

  const fs::path data = served.folder() / "data";
  const fs::path script = served.folder() / "script.txt";
  // The wait lines stand between a command and a later one that needs its effect, such as
  // "up_to_date" between install and play. They give no answer or error line of their own.
  testkit::write_file(script, R"(sign_in
wait "email":"ana@example.com"
refresh
install {"slug":"demo"}
wait "status":"up_to_date"
play {"slug":"demo"}
play {"slug":"demo"}
wait "running":true
close_game {"slug":"demo"}
wait "running":false
set_launch_command {"slug":"demo","command":"  env %command% "}
uninstall {"slug":"demo","deleteExtras":false}
wait "status":"not_installed"
sign_out
no_such_command
get_snapshot
)");
  // The shell is there only for the input redirection; exec replaces it with the tool, so the exit
  // status is the tool's own. The paths stand in single quotes and so must not contain one.
  const auto run = testkit::run_child(
      "/bin/sh", {"-c", fmt::format("exec '{}' --data '{}' --api '{}' < '{}'", TORVANE_COMMANDS_PROGRAM,
                                    data.string(), served.base_url(), script.string())});
  // Success is expected although two of the commands are refused: a refusal is printed and the
  // script goes on.
  ASSERT_TRUE(run.succeeded()) << run.describe();

  std::vector<std::string> answers = lines_starting(run.out, "answer ");
  ASSERT_FALSE(answers.empty());
  // The final snapshot is too large to compare whole, so it is taken off the list and searched for
  // single fields, while the other answers are compared exactly.
  const std::string last = answers.back();
  ASSERT_TRUE(last.starts_with("answer get_snapshot {")) << last;
  answers.pop_back();
  EXPECT_EQ(answers,
            (std::vector<std::string>{"answer sign_in null", "answer refresh null", "answer install null",
                                      "answer play null", "answer close_game null", "answer set_launch_command null",
                                      "answer uninstall null", "answer sign_out null"}));
  // Only the second play is refused. These two, the eight answers above and the snapshot account
  // for all eleven commands of the script.
  EXPECT_EQ(lines_starting(run.out, "error "),
            (std::vector<std::string>{"error play Already running.",
                                      "error no_such_command Command no_such_command not found"}));
  const auto opened = lines_starting(run.out, "open ");
  // Must hold before opened[0] is read. Sign-in is the one command here that opens a page; its
  // code differs between runs, so only the start of the address is compared.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("open " + served.base_url() + "/device?user_code=")) << opened[0];
  EXPECT_FALSE(lines_starting(run.out, "event snapshot ").empty());
  EXPECT_NE(last.find(R"("text":"Signed out ana@example.com.")"), std::string::npos) << last;

  // What the session left: the launch command saved trimmed, the game's
  // files gone, no session.
  EXPECT_NE(last.find(R"("launch_commands":{"demo":"env %command%"})"), std::string::npos) << last;
  // The snapshot shows what the tool holds in memory, the file what a later start would read. The
  // command was set before the uninstall and outlives it.
  EXPECT_NE(testkit::read_file(data / "settings.json").find("env %command%"), std::string::npos);
  EXPECT_FALSE(fs::exists(data / "session.json"));
  EXPECT_FALSE(fs::exists(data / "library" / "games" / "demo" / "run.sh"));
}

// The tool takes the window's lock on its data folder: while a launcher
// holds it, the tool says so in the window's words and runs nothing.
TEST(DriverFlow, AFolderALauncherHoldsTurnsTheToolAway) {
  const testkit::TempFolder home;
  const fs::path data = home.path() / "data";
  // The folder has to exist before the test can lock a file in it.
  fs::create_directories(data);
  const fs::path script = home.path() / "script.txt";
  testkit::write_file(script, "get_snapshot\n");
  // Both runs use this same command, so the lock alone accounts for the difference. No catalogue
  // server is started, and get_snapshot must be answered without one.
  const std::string command = fmt::format("exec '{}' --data '{}' --api 'http://127.0.0.1:9' < '{}'",
                                          TORVANE_COMMANDS_PROGRAM, data.string(), script.string());
  {
    // Held by the test's own process until the end of this block, which has to close before the
    // second run.
    const auto held = sys::lock_file(data / INSTANCE_LOCK_NAME);
    ASSERT_TRUE(held);
    const auto refused = testkit::run_child("/bin/sh", {"-c", command});
    EXPECT_TRUE(refused.exited_with(1)) << refused.describe();
    EXPECT_EQ(refused.err, "Torvane is already running with the data folder " + data.string() + ".\n");
    // Empty output shows that the script's command was not run before the refusal.
    EXPECT_EQ(refused.out, "");
  }
  // Let go, the folder is the tool's.
  const auto ran = testkit::run_child("/bin/sh", {"-c", command});
  EXPECT_TRUE(ran.succeeded()) << ran.describe();
  EXPECT_NE(ran.out.find("answer get_snapshot {"), std::string::npos) << ran.out;
}

}  // namespace
}  // namespace torvane::backend
