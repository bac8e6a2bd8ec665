// The game commands: which states each accepts, in which order it checks
// them, and what it leaves behind.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "commands_fixture.hpp"
#include "torvane/backend/catalogue/refresh.hpp"
#include "torvane/backend/library/libraries.hpp"
#include "torvane/backend/state/snapshot.hpp"
#include "torvane/backend/testing/game_watch.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/library.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;
using test::NULL_ANSWER;
using test::rejected;
using test::resolved;

class GameCommands : public test::CommandsTest {
 protected:
  // A library folder with its library.json of this format.
  fs::path library(const std::string& name, std::uint32_t format = 1) {
    const fs::path root = served_.folder() / name;
    fs::create_directories(root);
    testkit::write_file(client::library_json(root),
                        client::library_file_json({format, "0123456789abcdef"}));
    return root;
  }

  void launch_with(std::vector<fs::path> libraries) {
    Settings settings;
    for (const fs::path& root : libraries) settings.libraries.push_back(root.string());
    make_launcher(std::move(settings), {}, jobs->body());
  }

  void add_entry(const std::string& slug) {
    engine([&](EngineState& e) {
      GameEntry game = test::game_named(slug, slug);
      game.channels["stable"] = client::ChannelInfo{};
      e.games.push_back(std::move(game));
    });
  }

  // An installed game in `root`: its files, the manifest naming those in
  // `named`, its install record; the libraries read again.
  client::GameDirs install(const fs::path& root, const std::string& slug, const std::vector<std::string>& named,
                           const std::vector<std::string>& extras = {}) {
    const client::GameDirs dirs = *client::game_dirs(root, slug);
    core::Manifest manifest;
    manifest.game = slug;
    manifest.version = "1.0";
    for (const std::string& path : named) {
      testkit::write_file(client::join_manifest_path(dirs.install, path), "game data");
      core::FileEntry file;
      file.path = path;
      file.size = 9;
      manifest.files.push_back(file);
    }
    for (const std::string& path : extras) testkit::write_file(client::join_manifest_path(dirs.install, path), "mine");
    EXPECT_TRUE(client::write_install_state(dirs, slug, "stable", slug, std::nullopt));
    testkit::write_file(dirs.manifest_json(), json::to_json(manifest));
    load_libraries(*launcher_);
    return dirs;
  }

  // The jobs begun so far, once there are `count` of them.
  std::vector<std::pair<std::string, JobKind>> begun(std::size_t count) {
    wait_for([&] { return jobs->begun().size() >= count; });
    return jobs->begun();
  }

  GameEntry entry(const std::string& slug) {
    return engine([&](EngineState& e) { return *e.find_game(slug); });
  }

  std::shared_ptr<test::HeldJobs> jobs = std::make_shared<test::HeldJobs>();
};

TEST_F(GameCommands, InstallChoosesTheLibraryBeforeLookingAtTheGame) {
  const fs::path good = library("good");
  const fs::path newer = library("newer", 2);
  const fs::path broken = served_.folder() / "broken";
  testkit::write_file(client::library_json(broken), "{");
  const fs::path gone = served_.folder() / "gone";
  launch_with({good, newer, broken, gone});
  add_entry("g");

  auto install_into = [&](const std::string& slug, const std::string& folder) {
    return call("install", fmt::format(R"({{"slug":"{}","library":"{}"}})", slug, folder));
  };
  EXPECT_EQ(install_into("nope", "/elsewhere"), rejected("/elsewhere isn't one of your libraries."));
  EXPECT_EQ(install_into("g", good.string() + "/"), rejected(good.string() + "/ isn't one of your libraries."));
  EXPECT_EQ(install_into("g", gone.string()),
            rejected("The library at " + gone.string() + " isn't there. Is its drive connected?"));
  EXPECT_EQ(install_into("nope", newer.string()),
            rejected("integrity check failed: " + newer.string() + " was made by a newer Torvane"));
  EXPECT_EQ(install_into("nope", broken.string()), rejected("json: EOF while parsing an object at line 1 column 1"));
  EXPECT_EQ(install_into("nope", good.string()), rejected("Unknown game"));
  EXPECT_TRUE(jobs->begun().empty());

  EXPECT_EQ(install_into("g", good.string()), NULL_ANSWER);
  EXPECT_EQ(begun(1), (std::vector<std::pair<std::string, JobKind>>{{"g", JobKind::Install}}));
  EXPECT_EQ(entry("g").install_target, (Library{good, "0123456789abcdef"}));
}

// An install into the built-in library makes it, as one into the default
// does; another folder without library.json is refused.
TEST_F(GameCommands, AnInstallIntoTheBuiltInLibraryMakesIt) {
  const std::string builtin = builtin_library(data_);
  const fs::path unmounted = served_.folder() / "usb";
  fs::create_directories(unmounted);
  launch_with({library("second"), unmounted, fs::path(builtin)});
  add_entry("g");
  auto install_into = [&](const std::string& folder) {
    return call("install", fmt::format(R"({{"slug":"g","library":{}}})", json::to_json(folder)));
  };
  EXPECT_EQ(install_into(unmounted.string()),
            rejected("The library at " + unmounted.string() + " isn't there. Is its drive connected?"));
  EXPECT_FALSE(fs::exists(client::library_json(unmounted)));
  ASSERT_EQ(install_into(builtin), NULL_ANSWER);
  auto made = client::read_library_file(fs::path(builtin));
  ASSERT_TRUE(made && *made);
  EXPECT_EQ(entry("g").install_target, (Library{builtin, (*made)->id}));
  EXPECT_EQ(begun(1), (std::vector<std::pair<std::string, JobKind>>{{"g", JobKind::Install}}));
  jobs->release();
}

TEST_F(GameCommands, ASecondInstallIsRefusedButKeepsTheNewTarget) {
  const fs::path first = library("first");
  const fs::path second = library("second");
  launch_with({first, second});
  add_entry("g");
  ASSERT_EQ(call("install", R"({"slug":"g"})"), NULL_ANSWER);
  EXPECT_EQ(entry("g").install_target, (Library{first, "0123456789abcdef"}));
  EXPECT_EQ(call("install", fmt::format(R"({{"slug":"g","library":"{}"}})", second.string())),
            rejected("Already working on this game."));
  EXPECT_EQ(entry("g").install_target, (Library{second, "0123456789abcdef"}));
  jobs->release();
}

TEST_F(GameCommands, InstallingAnInstalledGameLeavesItsTargetAlone) {
  const fs::path first = library("first");
  const fs::path second = library("second");
  launch_with({first, second});
  install(first, "h", {"game.bin"});
  EXPECT_EQ(call("install", fmt::format(R"({{"slug":"h","library":"{}"}})", second.string())), NULL_ANSWER);
  EXPECT_FALSE(entry("h").install_target);
  EXPECT_EQ(begun(1), (std::vector<std::pair<std::string, JobKind>>{{"h", JobKind::Install}}));
  jobs->release();
}

TEST_F(GameCommands, UpdateAndRepairBeginTheirJobs) {
  launch_with({});
  add_entry("g");
  EXPECT_EQ(call("update", R"({"slug":"nope"})"), rejected("Unknown game"));
  EXPECT_EQ(call("update", R"({"slug":"g"})"), NULL_ANSWER);
  EXPECT_EQ(call("repair", R"({"slug":"g"})"), rejected("Already working on this game."));
  jobs->release();
  wait_for([&] { return !entry("g").job; });
  EXPECT_EQ(call("repair", R"({"slug":"g"})"), NULL_ANSWER);
  EXPECT_EQ(begun(2),
            (std::vector<std::pair<std::string, JobKind>>{{"g", JobKind::Update}, {"g", JobKind::Repair}}));
}

TEST_F(GameCommands, CancelEndsTheJobWithoutAnErrorAndAlwaysCausesASnapshot) {
  launch_with({});
  add_entry("g");
  start_task(emit_snapshots(launcher_));
  auto snapshots = [&] { return sink_->events().size(); };
  // After each snapshot the emitter rests on the test clock.
  auto let_it_rest = [&] {
    wait_for([&] { return clock_->sleepers() > 0; });
    clock_->advance(SNAPSHOT_PAUSE);
  };
  launcher_->notify_changed();
  wait_for([&] { return snapshots() == 1; });
  let_it_rest();

  EXPECT_EQ(call("cancel", R"({"slug":"nope"})"), NULL_ANSWER);
  wait_for([&] { return snapshots() == 2; });
  let_it_rest();
  EXPECT_EQ(call("cancel", R"({"slug":"g"})"), NULL_ANSWER);
  wait_for([&] { return snapshots() == 3; });

  ASSERT_EQ(call("update", R"({"slug":"g"})"), NULL_ANSWER);
  EXPECT_EQ(call("cancel", R"({"slug":"g"})"), NULL_ANSWER);
  wait_for([&] { return !entry("g").job; });
  EXPECT_FALSE(entry("g").error);
}

TEST_F(GameCommands, UninstallRefusesInOrder) {
  const fs::path root = library("lib");
  launch_with({root});
  add_entry("first-install");
  install(root, "running", {"game.bin"});
  add_entry("catalogue-only");
  engine([](EngineState& e) { e.find_game("first-install")->job = JobProgress{}; });
  test::set_game_watch(*launcher_, "running", std::make_shared<ProcessWatch>());

  auto uninstall = [&](const std::string& slug) {
    return call("uninstall", fmt::format(R"({{"slug":"{}","deleteExtras":false}})", slug));
  };
  EXPECT_EQ(uninstall("nope"), rejected("Unknown game"));
  EXPECT_EQ(uninstall("first-install"), rejected("Close the game and wait for downloads to finish first."));
  EXPECT_EQ(uninstall("running"), rejected("Close the game and wait for downloads to finish first."));
  EXPECT_EQ(uninstall("catalogue-only"), rejected("Not installed"));
  EXPECT_TRUE(entry("running").location);
}

TEST_F(GameCommands, UninstallKeepsTheUsersFilesUnlessToldOtherwise) {
  const fs::path root = library("lib");
  launch_with({root});
  const auto kept = install(root, "kept", {"bin/game", "data.pak"}, {"saves/slot1"});
  const auto gone = install(root, "gone", {"game.bin"}, {"saves/slot1"});
  engine([](EngineState& e) {
    e.find_game("kept")->notice = "Repaired.";
    e.find_game("kept")->staged_version = "2.0";
  });
  ASSERT_TRUE(entry("kept").location);

  EXPECT_EQ(call("uninstall", R"({"slug":"kept","deleteExtras":false})"), NULL_ANSWER);
  EXPECT_EQ(testkit::read_file(kept.install / "saves/slot1"), "mine");
  EXPECT_FALSE(fs::exists(kept.install / "bin"));
  EXPECT_FALSE(fs::exists(kept.state));
  EXPECT_FALSE(fs::exists(kept.downloading));
  const GameEntry after = entry("kept");
  EXPECT_FALSE(after.location);
  EXPECT_FALSE(after.installed_version);
  EXPECT_FALSE(after.notice);
  EXPECT_FALSE(after.staged_version);
  EXPECT_EQ(after.installed_size, 0u);
  EXPECT_EQ(game_view(after).status, "not_installed");

  EXPECT_EQ(call("uninstall", R"({"slug":"gone","deleteExtras":true})"), NULL_ANSWER);
  EXPECT_FALSE(fs::exists(gone.install));
  const auto views = engine([](EngineState& e) { return e.libraries; });
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].games, 0u);
}

TEST_F(GameCommands, AFailedUninstallAnswersTheSentenceAndChangesNothing) {
  const fs::path root = library("lib");
  launch_with({root});
  const auto dirs = install(root, "g", {"game.bin"});
  auto held = client::lock_game_state(dirs);
  ASSERT_TRUE(held);
  EXPECT_EQ(call("uninstall", R"({"slug":"g","deleteExtras":true})"),
            rejected("g is being changed by another Torvane on this computer. Try again when it's done."));
  EXPECT_TRUE(entry("g").location);
  EXPECT_TRUE(fs::exists(dirs.install / "game.bin"));
}

TEST_F(GameCommands, UninstallExtrasListsWhatTheBuildDoesNotName) {
  const fs::path root = library("lib");
  launch_with({root});
  add_entry("catalogue-only");
  const auto dirs = install(root, "g", {"game.bin", "data/level1"}, {"saves/b", "saves/a", "notes.txt"});
  EXPECT_EQ(call("uninstall_extras", R"({"slug":"nope"})"), rejected("Not installed"));
  EXPECT_EQ(call("uninstall_extras", R"({"slug":"catalogue-only"})"), rejected("Not installed"));
  EXPECT_EQ(call("uninstall_extras", R"({"slug":"g"})"), resolved(R"(["notes.txt","saves/a","saves/b"])"));
  // Without the installed manifest every file is extra.
  fs::remove(dirs.manifest_json());
  EXPECT_EQ(call("uninstall_extras", R"({"slug":"g"})"),
            resolved(R"(["data/level1","game.bin","notes.txt","saves/a","saves/b"])"));
}

TEST_F(GameCommands, SetPlatformChecksThePlatformFirst) {
  const fs::path root = library("lib");
  launch_with({root});
  add_entry("g");
  add_entry("busy");
  install(root, "installed", {"game.bin"});
  engine([](EngineState& e) {
    e.find_game("g")->download_estimate = DownloadEstimate{"1.0", 100};
    e.find_game("busy")->job = JobProgress{};
  });
  auto set = [&](const std::string& slug, const std::string& platform) {
    return call("set_platform", fmt::format(R"({{"slug":"{}","platform":"{}"}})", slug, platform));
  };
  EXPECT_EQ(set("nope", "Linux-x86_64"), rejected("Unknown platform Linux-x86_64"));
  EXPECT_EQ(set("nope", "windows-x86_64"), rejected("Unknown game"));
  EXPECT_EQ(set("installed", "windows-x86_64"), rejected("Uninstall the game first to switch platforms."));
  EXPECT_EQ(set("busy", "windows-x86_64"), rejected("Uninstall the game first to switch platforms."));

  EXPECT_EQ(set("g", "windows-x86_64"), NULL_ANSWER);
  EXPECT_EQ(entry("g").platform, "windows-x86_64");
  EXPECT_FALSE(entry("g").download_estimate);
  EXPECT_EQ(set("g", std::string(core::NATIVE_PLATFORM)), NULL_ANSWER);
  EXPECT_FALSE(entry("g").platform);
  EXPECT_EQ(game_view(entry("g")).platform, core::NATIVE_PLATFORM);
}

TEST_F(GameCommands, SetChannelIsTheEnginesSwitch) {
  launch_with({});
  add_entry("g");
  EXPECT_EQ(call("set_channel", R"({"slug":"nope","channel":"beta"})"), rejected("Unknown game"));
  EXPECT_EQ(call("set_channel", R"({"slug":"g","channel":"beta"})"), rejected("No beta branch for this game"));
  EXPECT_EQ(call("set_channel", R"({"slug":"g","channel":"stable"})"), NULL_ANSWER);
}

class JoinChannel : public GameCommands {
 protected:
  void SetUp() override {
    GameCommands::SetUp();
    catalogue_server::Game game{"g", "G", "public", {}};
    game.channels["stable"] = catalogue_server::Channel{"stable", "public", false, false, ""};
    game.channels["beta"] = catalogue_server::Channel{"beta", "testers", true, true, ""};
    served_.add_game(game);
    served_.publish("g", "1.0", {{"a.bin", "stable"}});
    catalogue_server::test::PublishOptions beta;
    beta.channel = "beta";
    served_.publish("g", "1.1-beta", {{"a.bin", "beta"}}, beta);
    ASSERT_TRUE(served_.catalogue().add_user("ana@example.com", "Ana"));
  }

  void sign_in_as_ana() {
    make_launcher({}, Session{server_->base_url(), server_->sign_in("ana@example.com"), "ana@example.com", "Ana"});
  }
};

TEST_F(JoinChannel, NeedsASignedInUserAndSendsNothingWithout) {
  make_launcher();
  EXPECT_EQ(call("join_channel", R"({"slug":"g","channel":"beta"})"), rejected("Sign in first."));
  EXPECT_EQ(requests_to("/api/games/g/channels"), 0u);
}

TEST_F(JoinChannel, AMissingBranchIsTheServersNotFound) {
  sign_in_as_ana();
  run(run_refresh(launcher_, true));
  EXPECT_EQ(call("join_channel", R"({"slug":"g","channel":"nightly"})"), rejected("not found: branch"));
  EXPECT_EQ(entry("g").channel, "stable");
}

TEST_F(JoinChannel, JoinsThenRefreshesThenSwitches) {
  sign_in_as_ana();
  run(run_refresh(launcher_, true));
  ASSERT_FALSE(entry("g").channels.at("beta").playable);

  EXPECT_EQ(call("join_channel", R"({"slug":"g","channel":"beta"})"), NULL_ANSWER);
  const GameEntry joined = entry("g");
  EXPECT_EQ(joined.channel, "beta");
  EXPECT_TRUE(joined.channels.at("beta").playable);
  const auto logged = server_->log().all();
  const auto join = std::find_if(logged.begin(), logged.end(), [](const auto& request) {
    return request.target == "/api/games/g/channels/beta/join";
  });
  ASSERT_NE(join, logged.end());
  EXPECT_EQ(join->method, "POST");
  // The refresh came after the join.
  EXPECT_NE(std::find_if(join, logged.end(), [](const auto& request) { return request.target == "/api/access/grant"; }),
            logged.end());
}

TEST_F(JoinChannel, SlugsAndBranchesArePercentEncodedInThePath) {
  sign_in_as_ana();
  EXPECT_EQ(call("join_channel", R"({"slug":"../g","channel":"a/b?c"})"), rejected("not found: branch"));
  EXPECT_EQ(requests_of("/api/games/..%2Fg/channels/a%2Fb%3Fc/join"), 1u);
}

}  // namespace
}  // namespace torvane::backend
