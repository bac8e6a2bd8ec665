#pragma once
// A launcher whose jobs are the real install jobs, against the served
// catalogue: game "g" (public, channel "stable") is listed, builds are
// published from maps of path to bytes, and the library is a folder that
// does not exist until the first job makes it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "torvane/backend/jobs/install_job.hpp"
#include "torvane/backend/jobs/jobs.hpp"
#include "torvane/backend/testing/launcher_fixture.hpp"
#include "torvane/catalogue_server/testing/served_catalogue.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/runtime/clock.hpp"
#include "torvane/runtime/runtime.hpp"

namespace torvane::backend::test {

namespace server = torvane::catalogue_server;

// What a finished job left on the game's entry.
struct JobOutcome {
  std::optional<std::string> error;
  std::optional<std::string> notice;
};

class ServedLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_.start();
    ASSERT_TRUE(served_.start());
    server_ = &served_.server();
    add_game("g", "public");

    LauncherSetup setup;
    setup.io = runtime_.io_executor();
    setup.blocking = runtime_.blocking_executor();
    setup.clock = std::make_shared<runtime::SteadyClock>();
    setup.events = std::make_shared<RecordingSink>();
    setup.opener = std::make_shared<RecordingOpener>();
    setup.job_body = run_install_job;
    setup.after_exit = apply_after_exit_task;
    setup.settings.api_url = server_->base_url();
    setup.settings.libraries = {library_.string()};
    setup.remote = client::build_remote_client(runtime_.io_executor(), server_->base_url());
    setup.watch.interval = std::chrono::milliseconds(5);
    launcher_ = LauncherState::create(std::move(setup));
    list_game("g");
  }

  void TearDown() override {
    launcher_->watchers.stop_all();
    launcher_.reset();
    served_.stop();
    runtime_.stop();
    runtime_.join();
  }

  // On the server, with one channel "stable"; a game that is not public is
  // reached only with a grant.
  void add_game(const std::string& slug, const std::string& visibility) { served_.add_game(slug, visibility); }

  // In the launcher's list, as a catalogue refresh would put it.
  void list_game(const std::string& slug) {
    launcher_->with_engine([&](EngineState& engine) { engine.games.push_back(game_named(slug, slug)); });
  }

  core::Manifest publish(const std::string& version, const server::FileMap& files,
                         const std::vector<std::string>& executables = {}, const std::string& slug = "g") {
    server::test::PublishOptions options;
    options.executables = executables;
    return served_.publish(slug, version, files, options).manifest;
  }

  // Begins the job and waits for its end.
  JobOutcome run_job(JobKind kind, const std::string& slug = "g") {
    auto begun = begin_job(launcher_, slug, kind);
    EXPECT_TRUE(begun) << (begun ? "" : begun.error());
    wait_until([&](const GameEntry& game) { return !game.job; }, slug);
    return launcher_->with_engine([&](EngineState& engine) {
      const GameEntry* game = engine.find_game(slug);
      return JobOutcome{game->error, game->notice};
    });
  }

  // Polls the entry; a loaded machine may take its time, so the limit is generous.
  template <class Pred>
  void wait_until(Pred done, const std::string& slug = "g") {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      const bool held = launcher_->with_engine([&](EngineState& engine) { return done(*engine.find_game(slug)); });
      if (held) return;
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "condition never held";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  GameEntry entry(const std::string& slug = "g") {
    return launcher_->with_engine([&](EngineState& engine) { return *engine.find_game(slug); });
  }

  void cancel_job(const std::string& slug = "g") {
    launcher_->with_engine([&](EngineState& engine) { engine.find_game(slug)->job->cancel.cancel(); });
  }

  client::GameDirs dirs(const std::string& slug = "g") const { return *client::game_dirs(library_, slug); }

  std::vector<server::LoggedRequest> chunk_requests() const {
    std::vector<server::LoggedRequest> chunks;
    for (auto& request : server_->log().all()) {
      if (request.target.find("/chunks/") != std::string::npos) chunks.push_back(std::move(request));
    }
    return chunks;
  }

  runtime::Runtime runtime_;
  server::test::ServedCatalogue served_;
  const std::filesystem::path library_ = served_.folder() / "library";
  server::Server* server_ = nullptr;
  std::shared_ptr<LauncherState> launcher_;
};

}  // namespace torvane::backend::test
