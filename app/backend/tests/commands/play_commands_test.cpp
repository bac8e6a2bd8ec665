// The play commands: the launch files a build folder offers, opening an
// install folder, launch commands, and the engine's own refusals.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands_fixture.hpp"
#include "torvane/backend/account/settings_rules.hpp"
#include "torvane/backend/commands/play_commands.hpp"
#include "torvane/backend/state/open_with_system.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;
using test::NULL_ANSWER;
using test::rejected;
using test::resolved;

class PlayCommands : public test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    make_launcher();
    engine([&](EngineState& e) {
      e.games.push_back(test::game_named("catalogue-only", "C"));
      GameEntry installed = test::game_named("g", "G");
      installed.location = Library{library, "0123456789abcdef"};
      e.games.push_back(std::move(installed));
    });
  }
  const fs::path library = served_.folder() / "My Games";
};

TEST_F(PlayCommands, OpenFolderHandsTheInstallFolderAsAFileUri) {
  EXPECT_EQ(call("open_folder", R"({"slug":"catalogue-only"})"), rejected("Not installed"));
  EXPECT_EQ(call("open_folder", R"({"slug":"nope"})"), rejected("Not installed"));
  EXPECT_EQ(call("open_folder", R"({"slug":"g"})"), NULL_ANSWER);
  wait_for([&] { return opener->opened().size() == 1; });
  EXPECT_EQ(opener->opened()[0], folder_uri(library / "games" / "g"));
  EXPECT_TRUE(opener->opened()[0].starts_with("file:///"));
}

TEST_F(PlayCommands, AFolderThatWontOpenBecomesAMessage) {
  opener->fail_with("no file manager");
  EXPECT_EQ(call("open_folder", R"({"slug":"g"})"), NULL_ANSWER);
  const std::string expected = fmt::format("Couldn't open {}: no file manager", (library / "games" / "g").string());
  wait_for([&] { return engine([](EngineState& e) { return e.message.has_value(); }); });
  EXPECT_EQ(engine([](EngineState& e) { return e.message->text; }), expected);
}

TEST_F(PlayCommands, SetLaunchCommandStoresItTrimmedAndRemovesAnEmptyOne) {
  EXPECT_EQ(call("set_launch_command", R"({"slug":"any","command":"  gamemoderun %command% --fast \n"})"),
            NULL_ANSWER);
  auto commands = [&] { return engine([](EngineState& e) { return e.settings.launch_commands; }); };
  EXPECT_EQ(commands().at("any"), "gamemoderun %command% --fast");
  auto saved = parse_settings(testkit::read_file(data_ / "settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->launch_commands.at("any"), "gamemoderun %command% --fast");

  EXPECT_EQ(call("set_launch_command", R"({"slug":"any","command":"   "})"), NULL_ANSWER);
  EXPECT_FALSE(commands().contains("any"));
}

TEST_F(PlayCommands, AnUnclosedQuoteChangesNothing) {
  EXPECT_EQ(call("set_launch_command", R"({"slug":"g","command":"run \"this"})"),
            rejected("The launch command has a quote that isn't closed."));
  EXPECT_FALSE(fs::exists(data_ / "settings.json"));
}

TEST_F(PlayCommands, PlayAndCloseAnswerTheEnginesRefusals) {
  EXPECT_EQ(call("play", R"({"slug":"nope"})"), rejected("Unknown game"));
  EXPECT_EQ(call("play", R"({"slug":"catalogue-only"})"), rejected("Not installed"));
  EXPECT_EQ(call("play", R"({"slug":"g"})"), rejected("This game has no launch file"));
  for (const char* command : {"close_game", "force_close_game"}) {
    EXPECT_EQ(call(command, R"({"slug":"g"})"), rejected("The game isn't running.")) << command;
    EXPECT_EQ(call(command, R"({"slug":"nope"})"), rejected("The game isn't running.")) << command;
  }
}

TEST_F(PlayCommands, LaunchCandidatesThroughTheDispatcher) {
  testkit::write_file(served_.folder() / "build" / "bin" / "start.sh", "x");
  EXPECT_EQ(call("launch_candidates", fmt::format(R"({{"dir":{}}})", json::to_json((served_.folder() / "build").string()))),
            resolved(R"(["bin/start.sh"])"));
}

}  // namespace
}  // namespace torvane::backend
