#include "torvane/backend/jobs/jobs.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <filesystem>
#include <optional>

#include "torvane/backend/testing/launcher_fixture.hpp"
#include "torvane/backend/state/error_message.hpp"
#include "torvane/backend/state/game_status.hpp"
#include "torvane/backend/testing/game_watch.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/http/error.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::backend {
namespace {

using client::ClientError;
using test::LauncherFixture;

// What the fake job does: report, wait for the test, then end.
struct Script {
  std::vector<client::InstallProgress> reports;
  runtime::Notifier gate;
  std::optional<ClientError> failure;
};

asio::awaitable<Result<void, ClientError>> scripted_job(std::shared_ptr<Script> script,
                                                        std::shared_ptr<LauncherState> launcher, std::string slug,
                                                        runtime::CancelFlag cancel) {
  const client::ProgressSink sink = install_progress_sink(launcher, slug);
  for (const auto& report : script->reports) sink(report);
  co_await script->gate.wait();
  if (cancel.is_cancelled()) co_return fail(ClientError::cancelled());
  if (script->failure) co_return fail(*script->failure);
  co_return Result<void, ClientError>{};
}

JobBody body_of(std::shared_ptr<Script> script) {
  return [script](std::shared_ptr<LauncherState> launcher, std::string slug, JobKind, runtime::CancelFlag cancel) {
    return scripted_job(script, std::move(launcher), std::move(slug), std::move(cancel));
  };
}

std::optional<JobProgress> job_of(LauncherState& launcher, std::string_view slug) {
  return launcher.with_engine([&](EngineState& engine) { return engine.find_game(slug)->job; });
}

GameEntry game_of(LauncherState& launcher, std::string_view slug) {
  return launcher.with_engine([&](EngineState& engine) { return *engine.find_game(slug); });
}

class JobsTest : public testing::Test {
 protected:
  void start(std::shared_ptr<Script> script) {
    launcher = fixture.make({}, body_of(script));
    launcher->with_engine([](EngineState& engine) {
      GameEntry game = test::game_named("alpha", "Alpha");
      game.error = "old failure";
      game.notice = "old notice";
      engine.games.push_back(std::move(game));
    });
  }

  LauncherFixture fixture;
  std::shared_ptr<LauncherState> launcher;
};

TEST_F(JobsTest, SecondJobIsRefusedWhileTheFirstRuns) {
  auto script = std::make_shared<Script>();
  start(script);
  ASSERT_TRUE(begin_job(launcher, "alpha", JobKind::Install));
  const auto job = job_of(*launcher, "alpha");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->kind, JobKind::Install);
  EXPECT_EQ(job->phase, "preparing");
  EXPECT_EQ(game_of(*launcher, "alpha").error, std::nullopt);
  EXPECT_EQ(game_of(*launcher, "alpha").notice, std::nullopt);

  auto second = begin_job(launcher, "alpha", JobKind::Repair);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Already working on this game.");
  EXPECT_EQ(job_of(*launcher, "alpha")->kind, JobKind::Install);

  auto unknown = begin_job(launcher, "nobody", JobKind::Install);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown game");

  fixture.io.poll();
  script->gate.signal();
  fixture.poll_until([&] { return !job_of(*launcher, "alpha"); });
}

TEST_F(JobsTest, ReportsSetPhasesAndCounters) {
  auto script = std::make_shared<Script>();
  script->reports = {client::Downloading{0, 800, 0, 4}, client::Downloading{200, 800, 1, 4},
                     client::Building{300, 1000}};
  start(script);
  ASSERT_TRUE(begin_job(launcher, "alpha", JobKind::Update));
  fixture.io.poll();
  auto job = job_of(*launcher, "alpha");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->phase, "building");
  EXPECT_EQ(job->done_bytes, 300u);
  EXPECT_EQ(job->total_bytes, 1000u);
  EXPECT_EQ(job->rate, 0.0);
  EXPECT_EQ(game_status(game_of(*launcher, "alpha")), "building");

  fixture.clock->advance(std::chrono::seconds(1));
  report_install_progress(*launcher, "alpha", client::Building{800, 1000});
  EXPECT_DOUBLE_EQ(job_of(*launcher, "alpha")->rate, 500.0);

  // A report for a game without a job, or an unknown one, changes nothing.
  report_install_progress(*launcher, "nobody", client::Verifying{1, 2});

  script->gate.signal();
  fixture.poll_until([&] { return !job_of(*launcher, "alpha"); });
  report_install_progress(*launcher, "alpha", client::Verifying{1, 2});
  EXPECT_FALSE(job_of(*launcher, "alpha"));
}

struct OutcomeCase {
  const char* name;
  std::optional<ClientError> failure;
  bool cancel;
  std::optional<std::string> error;
  std::string logged;  // the job's line on stderr, if any
};

class JobOutcomeTest : public JobsTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(JobOutcomeTest, JobEndsAndRecordsItsOutcome) {
  auto script = std::make_shared<Script>();
  script->failure = GetParam().failure;
  start(script);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(begin_job(launcher, "alpha", JobKind::Install));
  fixture.io.poll();
  if (GetParam().cancel) job_of(*launcher, "alpha")->cancel.cancel();
  script->gate.signal();
  fixture.poll_until([&] { return !job_of(*launcher, "alpha"); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().logged);
  EXPECT_EQ(game_of(*launcher, "alpha").error, GetParam().error);
  EXPECT_EQ(game_of(*launcher, "alpha").notice, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JobOutcomeTest,
    testing::Values(OutcomeCase{"success", std::nullopt, false, std::nullopt, ""},
                    OutcomeCase{"failure_shows_its_sentence", ClientError::not_found("alpha/stable"), false,
                                "not found: alpha/stable", "torvane: install of alpha failed: not found: alpha/stable\n"},
                    // The sentence is the engine's own; the log keeps the whole chain.
                    OutcomeCase{"unreachable_server",
                                ClientError(http::Error(http::ErrorKind::Connect, "error sending request", "",
                                                        {"Connection refused"}))
                                    .with_context("look up channel stable"),
                                false, "Can't reach the update server.",
                                "torvane: install of alpha failed: look up channel stable: network: error sending "
                                "request: Connection refused\n"},
                    OutcomeCase{"cancelled_leaves_no_error", std::nullopt, true, std::nullopt, ""}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// --- applying a staged update after the game has exited

class ApplyAfterExitTest : public testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::path(::testing::TempDir()) /
           ("apply-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(root);
    dirs = *client::game_dirs(root, "alpha");
    std::filesystem::create_directories(dirs.state);
    std::filesystem::create_directories(dirs.downloading);
    client::StagedUpdate staged;
    staged.manifest.game = "alpha";
    staged.manifest.version = "1.1";
    staged.manifest.launch = "run.sh";
    // The launch file, rebuilt and waiting in the staging folder.
    staged.manifest.files.push_back({"run.sh", 0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262", true, {}});
    staged.build = {"run.sh"};
    std::filesystem::create_directories(dirs.staging());
    ASSERT_TRUE(client::write_atomic(dirs.staging() / "run.sh", ""));
    ASSERT_TRUE(client::write_atomic(dirs.downloading / "staged.json", client::staged_update_json(staged)));

    launcher = fixture.make();
    launcher->with_engine([&](EngineState& engine) {
      GameEntry game = test::game_named("alpha", "Alpha");
      game.location = Library{root, "0123456789abcdef"};
      game.installed_version = "1.0";
      game.staged_version = "1.1";
      game.download_estimate = DownloadEstimate{"1.1", 10};
      engine.games.push_back(std::move(game));
    });
    ASSERT_TRUE(test::set_game_watch(*launcher, "alpha", std::make_shared<ProcessWatch>()));
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  void run_apply() {
    bool done = false;
    asio::co_spawn(
        fixture.io, [&]() -> asio::awaitable<void> {
          auto apply = apply_after_exit_task(launcher, "alpha");
          co_await std::move(apply);
          done = true;
        },
        asio::detached);
    fixture.poll_until([&] { return done; });
  }

  LauncherFixture fixture;
  std::filesystem::path root;
  client::GameDirs dirs;
  std::shared_ptr<LauncherState> launcher;
};

TEST_F(ApplyAfterExitTest, StagedVersionBecomesInstalledWithoutAnApplyingPhase) {
  EXPECT_EQ(game_status(game_of(*launcher, "alpha")), "staged");
  ASSERT_TRUE(test::set_game_watch(*launcher, "alpha", nullptr));
  run_apply();
  const GameEntry game = game_of(*launcher, "alpha");
  EXPECT_EQ(game.installed_version, "1.1");
  EXPECT_EQ(game.launch, "run.sh");
  EXPECT_EQ(game.staged_version, std::nullopt);
  EXPECT_FALSE(game.download_estimate);
  EXPECT_FALSE(game.job);
  EXPECT_FALSE(std::filesystem::exists(dirs.downloading));
  EXPECT_TRUE(std::filesystem::exists(dirs.state / "manifest.json"));
}

// Started again before the apply began: the update waits for this run's end.
TEST_F(ApplyAfterExitTest, AGameRunningAgainKeepsItsUpdateStaged) {
  run_apply();
  const GameEntry game = game_of(*launcher, "alpha");
  EXPECT_EQ(game.staged_version, "1.1");
  EXPECT_EQ(game.installed_version, "1.0");
  EXPECT_EQ(game.error, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(dirs.staged_json()));
}

TEST_F(ApplyAfterExitTest, AFailedApplyBecomesTheGamesError) {
  ASSERT_TRUE(test::set_game_watch(*launcher, "alpha", nullptr));
  auto held = client::lock_game_state(dirs);
  ASSERT_TRUE(held);
  run_apply();
  const GameEntry game = game_of(*launcher, "alpha");
  EXPECT_EQ(game.error, error_message(ClientError::busy("alpha")));
  EXPECT_EQ(game.staged_version, "1.1");
  EXPECT_EQ(game.installed_version, "1.0");
}

// --- switching channels

class SwitchChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    launcher = fixture.make();
    launcher->with_engine([](EngineState& engine) {
      GameEntry game = test::game_named("alpha", "Alpha");
      game.channels.emplace("stable", client::ChannelInfo{});
      game.channels.emplace("beta", client::ChannelInfo{});
      game.latest = client::ChannelPointer{};
      game.download_estimate = DownloadEstimate{"1.0", 1};
      engine.games.push_back(std::move(game));
    });
  }
  LauncherFixture fixture;
  std::shared_ptr<LauncherState> launcher;
};

TEST_F(SwitchChannelTest, RefusalsChangeNothing) {
  EXPECT_EQ(switch_channel(*launcher, "nobody", "beta").error(), "Unknown game");
  EXPECT_EQ(switch_channel(*launcher, "alpha", "gamma").error(), "No gamma branch for this game");
  launcher->with_engine([](EngineState& engine) { engine.find_game("alpha")->job = JobProgress{}; });
  EXPECT_EQ(switch_channel(*launcher, "alpha", "beta").error(), "Wait for the current download to finish.");
  EXPECT_EQ(game_of(*launcher, "alpha").channel, "stable");
  EXPECT_TRUE(game_of(*launcher, "alpha").latest);
}

TEST_F(SwitchChannelTest, SameChannelStillClearsTheBuildAndAsksForARefresh) {
  ASSERT_TRUE(switch_channel(*launcher, "alpha", "stable"));
  const GameEntry game = game_of(*launcher, "alpha");
  EXPECT_FALSE(game.latest);
  EXPECT_FALSE(game.download_estimate);

  bool refreshed = false;
  asio::co_spawn(
      fixture.io, [&]() -> asio::awaitable<void> { co_await launcher->refresh_requested.wait(); refreshed = true; },
      asio::detached);
  fixture.io.poll();
  EXPECT_TRUE(refreshed);
}

TEST_F(SwitchChannelTest, InstalledGameRewritesItsInstallRecord) {
  const auto root = std::filesystem::path(::testing::TempDir()) / "switch-installed";
  std::filesystem::remove_all(root);
  const auto dirs = *client::game_dirs(root, "alpha");
  ASSERT_TRUE(client::write_install_state(dirs, "alpha", "stable", "Alpha", "linux-x86_64"));
  launcher->with_engine([&](EngineState& engine) { engine.find_game("alpha")->location = Library{root, "id"}; });

  ASSERT_TRUE(switch_channel(*launcher, "alpha", "beta"));
  const auto record = client::read_install_state(dirs);
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->channel, "beta");
  EXPECT_EQ((*record)->name, "Alpha");
  EXPECT_EQ((*record)->platform, "linux-x86_64");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace torvane::backend
