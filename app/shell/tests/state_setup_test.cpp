#include "torvane/shell/state_setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "torvane/backend/state/snapshot.hpp"
#include "torvane/backend/testing/launcher_fixture.hpp"
#include "torvane/runtime/test_clock.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::shell {
namespace {

namespace fs = std::filesystem;

// An environment variable set (or unset) for one test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

asio::awaitable<void> count_run(std::shared_ptr<int> runs) {
  ++*runs;
  co_return;
}

// A start-up on a temporary data folder. The background tasks are started
// on an io_context that runs only when the test polls it.
class StateSetup : public ::testing::Test {
 protected:
  fs::path data() const { return home_.path() / "app.torvane.launcher"; }

  void write(std::string_view name, std::string_view bytes) { testkit::write_file(data() / name, bytes); }

  // Every file and folder below the data folder, with their bytes for files.
  std::set<std::string> listing() const {
    std::set<std::string> entries;
    if (!fs::exists(data())) return entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data())) {
      const std::string name = entry.path().lexically_relative(data()).string();
      entries.insert(entry.is_regular_file() ? name + "=" + testkit::read_file(entry.path()) : name + "/");
    }
    return entries;
  }

  Result<StartedLauncher, SetupError> start() {
    LauncherServices services;
    services.version = "0.1.4";
    services.io = io_.get_executor();
    services.blocking = blocking_.get_executor();
    services.clock = clock_;
    services.events = sink_;
    services.opener = std::make_shared<backend::test::RecordingOpener>();
    // A lambda coroutine would outlive its captures; the count goes in by value.
    services.launcher_update_task = [runs = update_task_runs_](std::shared_ptr<backend::LauncherState>) {
      return count_run(runs);
    };
    return start_launcher(std::move(services));
  }

  testkit::TempFolder home_;
  ScopedVariable xdg_{"XDG_DATA_HOME", home_.path().string()};
  ScopedVariable api_{"TORVANE_API", "http://127.0.0.1:9"};
  asio::io_context io_;
  asio::thread_pool blocking_{1};
  std::shared_ptr<runtime::TestClock> clock_ = std::make_shared<runtime::TestClock>();
  std::shared_ptr<backend::test::RecordingSink> sink_ = std::make_shared<backend::test::RecordingSink>();
  std::shared_ptr<int> update_task_runs_ = std::make_shared<int>(0);
};

TEST_F(StateSetup, TheDataFolderIsMadeTheUsersAloneAndLocked) {
  auto started = start();
  ASSERT_TRUE(started) << started.error().text;
  struct stat info {};
  ASSERT_EQ(::stat(data().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(started->instance_lock.held());
  EXPECT_EQ(listing(), (std::set<std::string>{std::string(INSTANCE_LOCK_NAME) + "="}));
  EXPECT_EQ(started->state->settings_path(), data() / "settings.json");
  EXPECT_EQ(started->state->session_path(), data() / "session.json");
}

TEST_F(StateSetup, ASecondLauncherOnTheFolderIsTurnedAway) {
  auto first = start();
  ASSERT_TRUE(first);
  auto second = start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, SetupError::Kind::AlreadyRunning);
  EXPECT_EQ(second.error().text,
            "Torvane is already running with the data folder " + data().string() + ".");
}

TEST_F(StateSetup, AFolderThatCannotBeMadeFailsTheStartWithTheSystemsText) {
  testkit::write_file(home_.path() / "file", "");
  const ScopedVariable xdg("XDG_DATA_HOME", (home_.path() / "file").string());
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, SetupError::Kind::Failed);
  EXPECT_FALSE(started.error().text.empty());
}

TEST_F(StateSetup, TheTasksStartInOrderAndTheFirstSnapshotShowsNoUpdatePhaseYet) {
  auto started = start();
  ASSERT_TRUE(started);
  EXPECT_EQ(*update_task_runs_, 0);  // started, not yet run
  io_.poll();
  EXPECT_EQ(*update_task_runs_, 1);
  // The emitter ran first: the library scan had signalled a change.
  ASSERT_FALSE(sink_->payloads().empty());
  EXPECT_EQ(sink_->events().front(), "snapshot");
  EXPECT_NE(sink_->payloads().front().find(R"("launcher_update":{"phase":"","version":null)"), std::string::npos)
      << sink_->payloads().front();
  EXPECT_NE(sink_->payloads().front().find(R"("version":"0.1.4")"), std::string::npos);
}

}  // namespace
}  // namespace torvane::shell
