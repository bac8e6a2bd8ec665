// torvane-job as a program: a channel asked for moves the installed game to
// it, and an uninstall removes what the game owns.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "torvane/catalogue_server/testing/served_catalogue.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/testkit/child_process.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;
namespace server = torvane::catalogue_server;

class JobProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.start());
    served_.add_game("vale");
    ASSERT_TRUE(served_.catalogue().add_channel("vale", server::Channel{"beta", "public", false, false, ""}));
    served_.publish("vale", "1.0", {{"game.bin", std::string(5000, 's')}});
    server::test::PublishOptions beta;
    beta.channel = "beta";
    served_.publish("vale", "2.0-beta", {{"game.bin", std::string(5000, 'b')}, {"new.bin", "new"}}, beta);
  }

  testkit::ChildRun job(std::vector<std::string> more) {
    std::vector<std::string> args{"--api", served_.base_url(), "--library", library_.string(), "--game", "vale"};
    args.insert(args.end(), more.begin(), more.end());
    return testkit::run_child(TORVANE_JOB_PROGRAM, args, {"TORVANE_CRASH_AT"});
  }

  std::optional<std::string> installed_version() {
    auto manifest = client::load_manifest_json(dirs_);
    if (!manifest || !*manifest) return std::nullopt;
    return (*manifest)->version;
  }

  std::optional<std::string> recorded_channel() {
    auto state = client::read_install_state(dirs_);
    if (!state || !*state) return std::nullopt;
    return (*state)->channel;
  }

  server::test::ServedCatalogue served_;
  fs::path library_ = served_.folder() / "library";
  client::GameDirs dirs_ = *client::game_dirs(library_, "vale");
};

TEST_F(JobProgram, AChannelAskedForMovesTheInstalledGameToIt) {
  ASSERT_TRUE(job({"--kind", "install"}).succeeded());
  EXPECT_EQ(installed_version(), "1.0");
  EXPECT_EQ(recorded_channel(), "stable");

  const auto switched = job({"--kind", "update", "--channel", "beta"});
  ASSERT_TRUE(switched.succeeded()) << switched.describe();
  EXPECT_EQ(installed_version(), "2.0-beta");
  EXPECT_EQ(recorded_channel(), "beta");

  // Without --channel the game stays on the channel it is on.
  ASSERT_TRUE(job({"--kind", "update"}).succeeded());
  EXPECT_EQ(installed_version(), "2.0-beta");
  EXPECT_EQ(recorded_channel(), "beta");
}

TEST_F(JobProgram, UninstallRemovesTheGameAndKeepsOrDeletesTheRest) {
  const auto missing = job({"--kind", "uninstall"});
  EXPECT_TRUE(missing.exited_with(1)) << missing.describe();
  EXPECT_EQ(missing.err, "Not installed\n");

  for (const bool delete_extras : {false, true}) {
    SCOPED_TRACE(delete_extras ? "extras deleted" : "extras kept");
    ASSERT_TRUE(job({"--kind", "install"}).succeeded());
    testkit::write_file(dirs_.install / "saves" / "slot1", "progress");
    std::vector<std::string> args{"--kind", "uninstall"};
    if (delete_extras) args.push_back("--delete-extras");
    const auto removed = job(args);
    ASSERT_TRUE(removed.succeeded()) << removed.describe();
    EXPECT_FALSE(fs::exists(dirs_.install / "game.bin"));
    EXPECT_EQ(fs::exists(dirs_.install / "saves" / "slot1"), !delete_extras);
    EXPECT_FALSE(fs::exists(dirs_.state));
    EXPECT_FALSE(fs::exists(dirs_.downloading));
  }
}

}  // namespace
}  // namespace torvane::backend
