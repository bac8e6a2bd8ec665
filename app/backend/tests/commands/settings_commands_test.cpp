// The settings page's commands: what reaches settings.json, and the library
// folders they make and list.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "commands_fixture.hpp"
#include "torvane/backend/account/settings_rules.hpp"
#include "torvane/backend/library/libraries.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/library.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::NULL_ANSWER;
using test::rejected;

class SettingsCommands : public test::CommandsTest {
 protected:
  Settings settings() {
    return engine([](EngineState& e) { return e.settings; });
  }
  // settings.json as written.
  Settings saved() {
    auto parsed = parse_settings(testkit::read_file(data_ / "settings.json"));
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : Settings{};
  }
  std::string quoted(const fs::path& path) { return json::to_json(path.string()); }

  Answer add(const fs::path& path) { return call("add_library", fmt::format(R"({{"path":{}}})", quoted(path))); }

  std::optional<client::LibraryFile> library_file(const fs::path& root) {
    auto read = client::load_library_json(client::library_json(root));
    EXPECT_TRUE(read);
    return read ? *read : std::nullopt;
  }

  const fs::path home = served_.folder() / "home";
};

TEST_F(SettingsCommands, SaveSettingsTakesOnlyTheThreeFieldsOfThePage) {
  Settings start;
  start.libraries = {"/games/one", "/games/two"};
  start.launch_commands = {{"g", "gamemoderun %command%"}};
  start.hidden = {"h"};
  make_launcher(start);
  const std::string other = server_->base_url() + "/";
  EXPECT_EQ(call("save_settings", fmt::format(R"({{"settings":{{"api_url":"{}","check_interval_secs":500,
      "auto_download":false,"libraries":["/elsewhere"],"launch_commands":{{}},"hidden":["x"]}}}})",
                                              other)),
            NULL_ANSWER);
  const Settings now = settings();
  EXPECT_EQ(now.api_url, server_->base_url());
  EXPECT_EQ(now.check_interval_secs, 120u);
  EXPECT_FALSE(now.auto_download);
  EXPECT_EQ(now.libraries, start.libraries);
  EXPECT_EQ(now.launch_commands, start.launch_commands);
  EXPECT_EQ(now.hidden, start.hidden);
  EXPECT_EQ(saved(), now);
}

TEST_F(SettingsCommands, SaveSettingsOfAnEmptyObjectSavesTheDefaults) {
  ::setenv("TORVANE_API", "http://127.0.0.1:1", 1);
  Settings start;
  start.libraries = {"/games/one"};
  make_launcher(start);
  EXPECT_EQ(call("save_settings", R"({"settings":{}})"), NULL_ANSWER);
  EXPECT_EQ(settings().api_url, "http://127.0.0.1:1");
  EXPECT_EQ(settings().check_interval_secs, 60u);
  EXPECT_TRUE(settings().auto_download);
  EXPECT_EQ(settings().libraries, start.libraries);
  ::unsetenv("TORVANE_API");
}

TEST_F(SettingsCommands, SaveSettingsRefusesABlankAddress) {
  make_launcher();
  EXPECT_EQ(call("save_settings", R"({"settings":{"api_url":" / "}})"), rejected("Enter the server address."));
  EXPECT_FALSE(fs::exists(data_ / "settings.json"));
}

TEST_F(SettingsCommands, SetHiddenRewritesTheFileEveryTime) {
  make_launcher();
  EXPECT_EQ(call("set_hidden", R"({"slug":"any-slug","hidden":true})"), NULL_ANSWER);
  EXPECT_EQ(call("set_hidden", R"({"slug":"any-slug","hidden":true})"), NULL_ANSWER);
  EXPECT_EQ(saved().hidden, (std::set<std::string, std::less<>>{"any-slug"}));
  fs::remove(data_ / "settings.json");
  EXPECT_EQ(call("set_hidden", R"({"slug":"other","hidden":false})"), NULL_ANSWER);
  EXPECT_EQ(saved().hidden, (std::set<std::string, std::less<>>{"any-slug"}));
  EXPECT_EQ(call("set_hidden", R"({"slug":"any-slug","hidden":false})"), NULL_ANSWER);
  EXPECT_TRUE(saved().hidden.empty());
  EXPECT_TRUE(settings().hidden.empty());
}

TEST_F(SettingsCommands, AFailedHiddenWriteChangesNothing) {
  make_launcher();
  // A folder where the file should be: the rename over it fails.
  fs::create_directories(data_ / "settings.json" / "in-the-way");
  const Answer answer = call("set_hidden", R"({"slug":"g","hidden":true})");
  EXPECT_FALSE(answer.resolved);
  EXPECT_NE(answer.text.find("Is a directory"), std::string::npos) << answer.text;
  EXPECT_TRUE(settings().hidden.empty());
}

TEST_F(SettingsCommands, AddLibraryMakesTheFolderALibrary) {
  make_launcher();
  const fs::path empty = home / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(add(empty), NULL_ANSWER);
  const auto file = library_file(empty);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->format, 1u);
  EXPECT_EQ(file->id.size(), 16u);

  const fs::path missing = home / "not" / "yet";
  EXPECT_EQ(call("add_library", fmt::format(R"({{"path":"  {}\n"}})", missing.string())), NULL_ANSWER);
  EXPECT_TRUE(library_file(missing));

  const fs::path busy = home / "Documents";
  testkit::write_file(busy / "letter.txt", "Dear");
  EXPECT_EQ(add(busy), NULL_ANSWER);
  EXPECT_TRUE(library_file(busy / "Torvane"));
  EXPECT_FALSE(fs::exists(client::library_json(busy)));

  EXPECT_EQ(settings().libraries,
            (std::vector<std::string>{empty.string(), missing.string(), (busy / "Torvane").string()}));
  EXPECT_EQ(saved().libraries, settings().libraries);
  const auto views = engine([](EngineState& e) { return e.libraries; });
  ASSERT_EQ(views.size(), 3u);
  EXPECT_TRUE(views[0].available);
}

TEST_F(SettingsCommands, AddingAKnownLibraryKeepsItsIdAndItsPlace) {
  make_launcher();
  const fs::path first = home / "first";
  const fs::path second = home / "second";
  ASSERT_EQ(add(first), NULL_ANSWER);
  ASSERT_EQ(add(second), NULL_ANSWER);
  const std::string id = library_file(first)->id;
  EXPECT_EQ(add(first), NULL_ANSWER);
  EXPECT_EQ(library_file(first)->id, id);
  EXPECT_EQ(settings().libraries, (std::vector<std::string>{first.string(), second.string()}));
}

TEST_F(SettingsCommands, AddLibraryRefusals) {
  make_launcher();
  const fs::path newer = home / "newer";
  testkit::write_file(client::library_json(newer), R"({"format":2,"id":"0123456789abcdef"})");
  EXPECT_EQ(add(newer), rejected(fmt::format("Couldn't make a library at {}: integrity check failed: {} was made by "
                                             "a newer Torvane",
                                             newer.string(), newer.string())));
  // A file where the folder should be.
  testkit::write_file(home / "a-file", "x");
  const Answer blocked = add(home / "a-file" / "lib");
  EXPECT_FALSE(blocked.resolved);
  EXPECT_TRUE(blocked.text.starts_with(fmt::format("Couldn't make a library at {}: io: ", (home / "a-file/lib").string())))
      << blocked.text;
  for (const char* blank : {"", "  ", "\t\u3000"}) {
    EXPECT_EQ(call("add_library", json::to_json(json::Value(json::Value::Object{{"path", blank}}))),
              rejected("Choose a folder for the library."));
  }
  // A relative path would follow the launcher's working folder; here that
  // is a folder of the test's own, so a wrongly made library stays inside.
  const fs::path started_in = fs::current_path();
  const fs::path working = home / "working" / "folder";
  fs::create_directories(working);
  fs::current_path(working);
  for (const char* relative : {"relative-library", "./relative-library", "../../relative-library", " relative/x\n"}) {
    EXPECT_EQ(call("add_library", json::to_json(json::Value(json::Value::Object{{"path", relative}}))),
              rejected("A library folder must be an absolute path."))
        << relative;
  }
  fs::current_path(started_in);
  EXPECT_TRUE(fs::is_empty(working));
  EXPECT_FALSE(fs::exists(home / "relative-library"));
  EXPECT_TRUE(settings().libraries.empty());
  EXPECT_FALSE(fs::exists(data_ / "settings.json"));
}

class LibraryList : public SettingsCommands {
 protected:
  void SetUp() override {
    SettingsCommands::SetUp();
    make_launcher();
    for (const char* name : {"one", "two", "three"}) ASSERT_EQ(add(home / name), NULL_ANSWER);
  }
  std::string path(const char* name) { return (home / name).string(); }
  Answer remove(const std::string& text) { return call("remove_library", fmt::format(R"({{"path":{}}})", json::to_json(text))); }
};

TEST_F(LibraryList, RemoveLibraryIsRefusedWhileAGameLivesThere) {
  const client::GameDirs dirs = *client::game_dirs(home / "two", "g");
  ASSERT_TRUE(client::write_install_state(dirs, "g", "stable", "G", std::nullopt));
  load_libraries(*launcher_);
  for (const std::string& same : {path("two"), path("two") + "/", path("two") + "\\", "/" + path("two") + "//"}) {
    EXPECT_EQ(remove(same), rejected("Uninstall the games in that library first.")) << same;
  }
  EXPECT_EQ(settings().libraries.size(), 3u);
  // Letter case counts.
  EXPECT_EQ(remove(path("TWO")), NULL_ANSWER);
  EXPECT_EQ(settings().libraries.size(), 3u);
}

TEST_F(LibraryList, RemoveLibraryRemovesOnlyTheEntry) {
  EXPECT_EQ(remove(path("two") + "/"), NULL_ANSWER);  // not the same text
  EXPECT_EQ(settings().libraries.size(), 3u);
  EXPECT_EQ(remove(path("two")), NULL_ANSWER);
  EXPECT_EQ(settings().libraries, (std::vector<std::string>{path("one"), path("three")}));
  EXPECT_TRUE(fs::exists(client::library_json(home / "two")));
  EXPECT_EQ(remove(path("one")), NULL_ANSWER);
  EXPECT_EQ(remove("/not/listed"), rejected("You need at least one library."));
  EXPECT_EQ(remove(path("three")), rejected("You need at least one library."));
  EXPECT_EQ(saved().libraries, (std::vector<std::string>{path("three")}));
}

TEST_F(LibraryList, SetDefaultLibraryMovesTheEntryToTheFront) {
  EXPECT_EQ(call("set_default_library", R"({"path":"/not/listed"})"), rejected("That isn't one of your libraries."));
  EXPECT_EQ(call("set_default_library", fmt::format(R"({{"path":{}}})", json::to_json(path("three")))), NULL_ANSWER);
  EXPECT_EQ(settings().libraries, (std::vector<std::string>{path("three"), path("one"), path("two")}));
  EXPECT_EQ(saved().libraries, settings().libraries);
  const auto views = engine([](EngineState& e) { return e.libraries; });
  ASSERT_EQ(views.size(), 3u);
  EXPECT_TRUE(views[0].is_default);
  EXPECT_EQ(views[0].path, path("three"));
}

}  // namespace
}  // namespace torvane::backend
