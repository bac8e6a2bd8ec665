// Taking over games that still run after the launcher restarted: processes
// started by "the previous run", its running.json, and a new launcher state
// whose library load finds them.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "torvane/backend/library/libraries.hpp"
#include "torvane/backend/play/running_record.hpp"
#include "torvane/backend/testing/game_processes.hpp"
#include "torvane/backend/testing/launcher_fixture.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/sys/child_process.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;
using test::eventually;

class Adoption : public testing::Test {
 protected:
  void SetUp() override {
    testkit::write_file(library / "library.json", R"({"format":1,"id":"0123456789abcdef"})");
    testkit::write_file(dirs.install_json(), R"({"game":"g","channel":"stable"})");
  }

  // A game of the previous run: /bin/sh running `script` in its own session.
  sys::ProcessIdentity previous_run(const std::string& script) {
    auto started = sys::start_process({{"/bin/sh", "-c", script}, folder.path(), {}});
    EXPECT_TRUE(started);
    if (!started) return {};
    reaper.group(started->identity.pid);
    children.push_back(std::move(started->child));
    return started->identity;
  }

  sys::ProcessIdentity noted(const std::string& name) {
    auto pid = test::written_pid(folder / name);
    EXPECT_TRUE(pid) << name;
    reaper.process(pid.value_or(0));
    return {pid.value_or(0), sys::ProcessTable::system().start_time(pid.value_or(0))};
  }

  void record(const RunRecord& record) { testkit::write_file(dirs.running_json(), run_record_json(record)); }

  // The launcher starting again.
  std::shared_ptr<LauncherState> restart(AfterExitTask after_exit = test::idle_after_exit) {
    Settings settings;
    settings.libraries = {library.string()};
    LauncherSetup setup = fixture.setup(std::move(settings));
    setup.after_exit = std::move(after_exit);
    setup.watch.interval = std::chrono::milliseconds(5);
    auto launcher = fixture.make(std::move(setup));
    load_libraries(*launcher);
    return launcher;
  }

  static std::shared_ptr<ProcessWatch> watch_of(LauncherState& launcher) {
    return launcher.with_engine([](EngineState& engine) { return engine.find_game("g")->watch; });
  }

  static bool ended(LauncherState& launcher) {
    return eventually([&] { return !watch_of(launcher) && launcher.watchers.running() == 0; });
  }

  testkit::TempFolder folder;
  const fs::path library = folder / "library";
  const client::GameDirs dirs = *client::game_dirs(library, "g");
  std::vector<sys::ChildProcess> children;
  test::ProcessReaper reaper;
  test::LauncherFixture fixture;
};

TEST_F(Adoption, MembersStillInTheSessionAreWatchedInJobMode) {
  const auto leader = previous_run("sleep 600 & echo $! > child; exec sleep 600");
  const auto child = noted("child");
  record({leader.pid, {leader, child}});

  auto launcher = restart();
  auto watch = watch_of(*launcher);
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(watch->mode, WatchMode::Job);
  {
    std::lock_guard hold(watch->members_lock);
    EXPECT_EQ(watch->members, (std::vector<ProcessMember>{leader, child}));
    EXPECT_EQ(watch->group, leader.pid);
  }
  EXPECT_EQ(launcher->watchers.running(), 1u);
  load_libraries(*launcher);
  EXPECT_EQ(watch_of(*launcher), watch) << "a second load keeps the first watch";
  EXPECT_EQ(launcher->watchers.running(), 1u);

  // From here on the watcher keeps the members current.
  ::kill(static_cast<pid_t>(child.pid), SIGKILL);
  ASSERT_TRUE(eventually([&] {
    auto now = read_run_record(dirs.running_json());
    return now && now->members == std::vector<ProcessMember>{leader};
  }));
  ::kill(-static_cast<pid_t>(leader.pid), SIGKILL);
  EXPECT_TRUE(ended(*launcher));
  EXPECT_FALSE(fs::exists(dirs.running_json()));
}

// A staged update left by the previous run waits while its game still runs,
// and is applied once the game ends; with nothing running it is applied as
// soon as the libraries are loaded.
TEST_F(Adoption, AStagedUpdateIsAppliedAtLoadUnlessTheGameStillRuns) {
  testkit::write_file(dirs.downloading / "staged.json",
                      client::staged_update_json(client::StagedUpdate{core::Manifest{1, "g", "1.1", {}, {}}, {}, {}, {}}));
  auto applies = std::make_shared<std::atomic<int>>(0);
  const AfterExitTask count = [applies](std::shared_ptr<LauncherState>, std::string slug) -> asio::awaitable<void> {
    if (slug == "g") ++*applies;
    co_return;
  };
  const auto leader = previous_run("exec sleep 600");
  record({leader.pid, {leader}});
  auto running = restart(count);
  ASSERT_TRUE(watch_of(*running));
  fixture.io.poll();
  EXPECT_EQ(*applies, 0);
  ::kill(static_cast<pid_t>(leader.pid), SIGKILL);
  ASSERT_TRUE(ended(*running));
  fixture.poll_until([&] { return *applies == 1; });

  auto idle = restart(count);
  fixture.poll_until([&] { return *applies == 2; });
  load_libraries(*idle);  // a game already listed is not applied again
  fixture.io.poll();
  EXPECT_EQ(*applies, 2);
}

TEST_F(Adoption, AMemberThatLeftTheSessionIsTrackedAlone) {
  const auto leader = previous_run("setsid sleep 600 & echo $! > child; wait");
  const auto child = noted("child");
  ASSERT_TRUE(eventually([&] {
    auto stat = sys::ProcessTable::system().read_stat(child.pid);
    return stat && *stat && (*stat)->session == child.pid;
  }));
  record({leader.pid, {leader, child}});
  ::kill(static_cast<pid_t>(leader.pid), SIGKILL);
  ASSERT_TRUE(eventually([&] { return children.front().reap(); }));

  auto launcher = restart();
  auto watch = watch_of(*launcher);
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(watch->mode, WatchMode::Tracking);
  {
    std::lock_guard hold(watch->members_lock);
    EXPECT_EQ(watch->members, std::vector<ProcessMember>{child});
    EXPECT_EQ(watch->group, 0u);
  }
  ::kill(static_cast<pid_t>(child.pid), SIGKILL);
  EXPECT_TRUE(ended(*launcher));
  EXPECT_FALSE(fs::exists(dirs.running_json()));
}

TEST_F(Adoption, AStaleRecordAdoptsNothingAndStays) {
  const auto stranger = previous_run("exec sleep 600");
  ASSERT_NE(stranger.start_time, 0u);
  const auto gone = previous_run("exit 0");
  ASSERT_TRUE(eventually([&] { return children.back().reap(); }));
  const RunRecord stale{gone.pid, {gone, {stranger.pid, stranger.start_time - 1}, {stranger.pid, 0}}};
  record(stale);

  auto launcher = restart();
  EXPECT_EQ(watch_of(*launcher), nullptr);
  EXPECT_EQ(launcher->watchers.running(), 0u);
  EXPECT_EQ(read_run_record(dirs.running_json()), stale);
}

}  // namespace
}  // namespace torvane::backend
