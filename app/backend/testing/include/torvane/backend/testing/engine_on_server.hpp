#pragma once
// A launcher engine against the served catalogue, on a test clock: its tasks
// run on a real runtime and reach the server over loopback, while every wait
// of the engine (poll intervals, refresh waits, the catalogue's age) moves
// only when the test advances the clock. The data folder is made 0700 and
// holds settings.json and session.json.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/testing/launcher_fixture.hpp"
#include "torvane/catalogue_server/testing/served_catalogue.hpp"
#include "torvane/client/remote/remote_client.hpp"
#include "torvane/runtime/cancellation.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/runtime/spawn.hpp"
#include "torvane/runtime/testing/test_clock.hpp"
#include "torvane/sys/app_data.hpp"

namespace torvane::backend::test {

namespace server = torvane::catalogue_server;

class EngineOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_.start();
    ASSERT_TRUE(served_.start());
    server_ = &served_.server();
    ASSERT_TRUE(sys::create_private_folder(data_));
  }

  void TearDown() override {
    stop_task();
    launcher_.reset();
    served_.stop();
    runtime_.stop();
    runtime_.join();
  }

  // The launcher for this test; the address is the server's unless the
  // settings name one.
  std::shared_ptr<LauncherState> make_launcher(Settings settings = {}, std::optional<Session> session = {},
                                               JobBody body = idle_job) {
    if (settings.api_url.empty()) settings.api_url = server_->base_url();
    if (settings.check_interval_secs == 0) settings.check_interval_secs = 60;
    LauncherSetup setup;
    setup.io = runtime_.io_executor();
    setup.blocking = runtime_.blocking_executor();
    setup.clock = clock_;
    setup.events = sink_;
    setup.opener = launcher_opener();
    setup.job_body = std::move(body);
    setup.after_exit = idle_after_exit;
    setup.settings_path = data_ / "settings.json";
    setup.session_path = data_ / "session.json";
    setup.session = std::move(session);
    client::RemoteClientOptions options;
    options.clock = clock_;
    setup.remote = client::build_remote_client(runtime_.io_executor(), settings.api_url, options);
    setup.settings = std::move(settings);
    launcher_ = LauncherState::create(std::move(setup));
    return launcher_;
  }

  // The opener the launcher is given; a fixture may hand it another.
  virtual std::shared_ptr<Opener> launcher_opener() { return opener_; }

  // Runs a task to its end from the test's thread.
  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime::block_on(runtime_.io_executor(), std::move(task));
  }

  // Starts a task that the test ends itself (or TearDown cancels); `done`
  // turns true once it has ended.
  void start_task(asio::awaitable<void> task) {
    task_done_ = std::make_shared<std::atomic<bool>>(false);
    scope_.emplace(runtime_.io_executor());
    asio::co_spawn(scope_->executor(), std::move(task),
                   scope_->bind([done = task_done_](std::exception_ptr) { done->store(true); }));
  }
  bool task_done() const { return task_done_ && task_done_->load(); }
  void stop_task() {
    if (!task_done_ || task_done_->load()) return;
    scope_->cancel();
    wait_for([&] { return task_done(); });
  }

  // Polls a condition the engine's tasks bring about; a loaded machine may
  // take its time, so the limit is generous.
  void wait_for(const std::function<bool()>& held) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!held()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "condition never held";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Waits until a task sleeps on the test clock, then moves time to its end.
  void advance_to_next_wait() {
    wait_for([&] { return clock_->sleepers() > 0; });
    clock_->advance_to_next();
  }

  template <class F>
  decltype(auto) engine(F&& fn) {
    return launcher_->with_engine(std::forward<F>(fn));
  }

  // The requests the server saw for exactly this target.
  std::size_t requests_of(std::string_view target) const {
    std::size_t count = 0;
    for (const auto& request : server_->log().all()) count += request.target == target ? 1 : 0;
    return count;
  }
  // The requests the server saw whose target starts with `prefix`.
  std::size_t requests_to(std::string_view prefix) const {
    std::size_t count = 0;
    for (const auto& request : server_->log().all()) count += request.target.starts_with(prefix) ? 1 : 0;
    return count;
  }

  runtime::Runtime runtime_;
  server::test::ServedCatalogue served_;
  server::Server* server_ = nullptr;
  std::shared_ptr<runtime::test::TestClock> clock_ = std::make_shared<runtime::test::TestClock>();
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  const std::filesystem::path data_ = served_.folder() / "data";
  std::shared_ptr<LauncherState> launcher_;

 private:
  std::optional<runtime::CancelScope> scope_;
  std::shared_ptr<std::atomic<bool>> task_done_;
};

}  // namespace torvane::backend::test
