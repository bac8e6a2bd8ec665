// Play while a staged update is applied, on both roads that apply one: a
// job's last phase and the apply a library load starts. The engine's tasks
// run only when the test steps them, so the test can stand at any moment of
// the apply; the blocking pool and the catalogue server run on their own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "torvane/backend/jobs/install_job.hpp"
#include "torvane/backend/jobs/jobs.hpp"
#include "torvane/backend/library/libraries.hpp"
#include "torvane/backend/play/launch.hpp"
#include "torvane/backend/state/game_status.hpp"
#include "torvane/backend/testing/game_processes.hpp"
#include "torvane/backend/testing/game_watch.hpp"
#include "torvane/backend/testing/launcher_fixture.hpp"
#include "torvane/catalogue_server/testing/served_catalogue.hpp"
#include "torvane/client/install/dirs.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;
namespace server = torvane::catalogue_server;

// The launch file notes each start in the install folder and ends at once.
const server::FileMap PLAYABLE{{"bin/start", "#!/bin/sh\necho started >> starts\n"}, {"data/a.pak", std::string(3000, 'a')}};

class ApplyAndPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.start());
    served_.add_game("g", "public");
    publish("1.0", PLAYABLE);
    launcher_ = make_launcher();
    run_job(JobKind::Install);
    ASSERT_EQ(entry().installed_version, "1.0");
    server::FileMap v2 = PLAYABLE;
    v2["data/a.pak"] = std::string(3000, 'b');
    publish("1.1", v2);
  }

  // The client lets go of its connections before the server stops, which
  // would otherwise wait for them to time out.
  void TearDown() override {
    if (launcher_) launcher_->watchers.stop_all();
    launcher_.reset();
    fixture_.io.poll();
    served_.stop();
  }

  std::shared_ptr<LauncherState> make_launcher() {
    LauncherSetup setup = fixture_.setup({}, run_install_job);
    setup.after_exit = apply_after_exit_task;
    setup.settings.libraries = {library_.string()};
    setup.remote = client::build_remote_client(fixture_.io.get_executor(), served_.server().base_url());
    setup.watch.interval = std::chrono::milliseconds(5);
    auto launcher = fixture_.make(std::move(setup));
    launcher->with_engine([](EngineState& engine) { engine.games.push_back(test::game_named("g", "G")); });
    return launcher;
  }

  void publish(const std::string& version, const server::FileMap& files) {
    server::test::PublishOptions options;
    options.executables = {"bin/start"};
    options.launch = "bin/start";
    served_.publish("g", version, files, options);
  }

  // Runs the engine's ready handlers one at a time until `done` holds, so
  // that nothing runs past the moment it first holds.
  template <class Done>
  void step_until(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "condition never held";
      fixture_.io.run_one_for(std::chrono::milliseconds(1));
    }
  }

  void run_job(JobKind kind) {
    ASSERT_TRUE(begin_job(launcher_, "g", kind));
    step_until([&] { return !entry().job; });
  }

  // 1.1 staged while the game runs, as an update during a run leaves it.
  void stage_while_running() {
    ASSERT_TRUE(test::set_game_watch(*launcher_, "g", std::make_shared<ProcessWatch>()));
    run_job(JobKind::Update);
    ASSERT_EQ(entry().staged_version, "1.1");
  }

  GameEntry entry() {
    return launcher_->with_engine([](EngineState& engine) { return *engine.find_game("g"); });
  }

  // Refused with the job's sentence, and nothing started.
  void expect_play_refused() {
    auto played = launch_game(launcher_, "g");
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error(), "Already working on this game.");
    EXPECT_EQ(entry().watch, nullptr);
    EXPECT_EQ(launcher_->watchers.running(), 0u);
    EXPECT_FALSE(fs::exists(dirs_.install / "starts"));
  }

  void expect_play_works() {
    auto played = launch_game(launcher_, "g");
    ASSERT_TRUE(played) << played.error();
    EXPECT_TRUE(test::eventually([&] { return fs::exists(dirs_.install / "starts"); }));
    step_until([&] { return !entry().watch && launcher_->watchers.running() == 0; });
  }

  server::test::ServedCatalogue served_;
  test::LauncherFixture fixture_;
  const fs::path library_ = served_.folder() / "library";
  const client::GameDirs dirs_ = *client::game_dirs(library_, "g");
  std::shared_ptr<LauncherState> launcher_;
};

TEST_F(ApplyAndPlay, PlayIsRefusedWhileAJobAppliesItsUpdate) {
  ASSERT_TRUE(begin_job(launcher_, "g", JobKind::Update));
  step_until([&] { return entry().job && entry().job->phase == phase::APPLYING; });
  expect_play_refused();
  step_until([&] { return !entry().job; });
  EXPECT_EQ(entry().installed_version, "1.1");
  EXPECT_EQ(entry().error, std::nullopt);
  expect_play_works();
}

// Staged while the game ran, and the launcher closed before the game did:
// the next start applies it as soon as the libraries are loaded.
TEST_F(ApplyAndPlay, PlayIsRefusedWhileTheApplyAtLoadRuns) {
  ASSERT_NO_FATAL_FAILURE(stage_while_running());
  launcher_ = make_launcher();
  load_libraries(*launcher_);
  ASSERT_EQ(entry().staged_version, "1.1");
  expect_play_refused();
  step_until([&] { return !entry().staged_version; });
  EXPECT_EQ(entry().installed_version, "1.1");
  EXPECT_EQ(entry().error, std::nullopt);
  expect_play_works();
}

// A folder of the game that became a file stops the apply half-way, with
// staged.json left: play waits for an apply that completes it.
TEST_F(ApplyAndPlay, AnApplyThatFailedKeepsPlayRefusedUntilAnApplySucceeds) {
  fs::remove_all(dirs_.install / "data");
  testkit::write_file(dirs_.install / "data", "in the way");
  run_job(JobKind::Update);
  ASSERT_TRUE(entry().error);
  EXPECT_EQ(entry().staged_version, "1.1");
  expect_play_refused();

  fs::remove(dirs_.install / "data");
  run_job(JobKind::Update);
  EXPECT_EQ(entry().error, std::nullopt);
  EXPECT_EQ(entry().installed_version, "1.1");
  expect_play_works();
}

// A repair that finds a damaged file discards the staged update with the
// downloading folder: nothing is left to apply, and the game may start.
TEST_F(ApplyAndPlay, AnUpdateARepairDiscardsNoLongerHoldsPlayBack) {
  ASSERT_NO_FATAL_FAILURE(stage_while_running());
  ASSERT_TRUE(test::set_game_watch(*launcher_, "g", nullptr));
  testkit::write_file(dirs_.install / "data" / "a.pak", "damaged");

  run_job(JobKind::Repair);
  EXPECT_EQ(entry().notice, "Repaired 1 file.");
  EXPECT_FALSE(fs::exists(dirs_.staged_json()));
  EXPECT_EQ(entry().staged_version, std::nullopt);
  expect_play_works();
}

}  // namespace
}  // namespace torvane::backend
