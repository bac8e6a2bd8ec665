#pragma once
// A launcher state for tests: its tasks run on an io_context the test polls
// by hand, time moves only when the test says so, and the shell's event
// sink and opener record what they are given.

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/runtime/testing/test_clock.hpp"

namespace torvane::backend::test {

class RecordingSink final : public EventSink {
 public:
  Result<void, std::string> emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event);
    payloads_.emplace_back(payload);
    return {};
  }
  std::vector<std::string> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> payloads_;
};

class RecordingOpener final : public Opener {
 public:
  Result<void, std::string> open(std::string_view target) override {
    opened.emplace_back(target);
    return {};
  }
  std::vector<std::string> opened;
};

// A job body that does nothing and succeeds.
inline asio::awaitable<Result<void, client::ClientError>> idle_job(std::shared_ptr<LauncherState>, std::string,
                                                                   JobKind, runtime::CancelFlag) {
  co_return Result<void, client::ClientError>{};
}

// An apply after exit that does nothing.
inline asio::awaitable<void> idle_after_exit(std::shared_ptr<LauncherState>, std::string) { co_return; }

struct LauncherFixture {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep{io.get_executor()};
  asio::thread_pool blocking{2};
  std::shared_ptr<runtime::test::TestClock> clock = std::make_shared<runtime::test::TestClock>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();

  // What make() builds from, for a test to change before building.
  LauncherSetup setup(Settings settings = {}, JobBody body = idle_job) {
    LauncherSetup setup;
    setup.io = io.get_executor();
    setup.blocking = blocking.get_executor();
    setup.clock = clock;
    setup.events = sink;
    setup.opener = opener;
    setup.job_body = std::move(body);
    setup.after_exit = idle_after_exit;
    setup.settings = std::move(settings);
    return setup;
  }

  std::shared_ptr<LauncherState> make(Settings settings = {}, JobBody body = idle_job) {
    return make(setup(std::move(settings), std::move(body)));
  }
  std::shared_ptr<LauncherState> make(LauncherSetup setup) {
    auto launcher = LauncherState::create(std::move(setup));
    made_.push_back(launcher);
    return launcher;
  }

  // Runs ready handlers until `done` holds; blocking-pool work may take a
  // while on a loaded machine, so the limit is generous.
  void poll_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      io.poll();
      if (done()) return;
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "condition never held";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Every watcher thread ends before its launcher state can go away.
  ~LauncherFixture() {
    for (const auto& made : made_) {
      if (auto launcher = made.lock()) launcher->watchers.stop_all();
    }
    blocking.join();
    keep.reset();
  }

 private:
  std::vector<std::weak_ptr<LauncherState>> made_;
};

// A game known only by its slug and name.
inline GameEntry game_named(std::string slug, std::string name) {
  GameEntry game;
  game.slug = std::move(slug);
  game.name = std::move(name);
  return game;
}

}  // namespace torvane::backend::test
