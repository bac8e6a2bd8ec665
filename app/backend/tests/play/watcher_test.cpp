// The watcher: real game process trees followed until their last process
// ends, and single passes over a fabricated process table for what a real
// one cannot be made to do on demand.
#include "torvane/backend/play/watcher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <functional>

#include "play_fixture.hpp"
#include "torvane/backend/play/close.hpp"
#include "torvane/backend/play/launch.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::PlayTest;

class Watcher : public PlayTest {
 protected:
  // Starts run.sh and gives the game's session id.
  std::uint32_t start(const std::string& script) {
    game_script(script);
    auto launched = launch_game(launcher, "g");
    EXPECT_TRUE(launched) << (launched ? "" : launched.error());
    auto started = watch();
    if (!started) return 0;
    std::lock_guard hold(started->members_lock);
    reaper.group(started->group);
    return started->group;
  }

  std::uint32_t noted(const std::string& name) {
    auto pid = test::written_pid(dirs.install / name);
    EXPECT_TRUE(pid) << "the script did not write " << name;
    reaper.process(pid.value_or(0));
    return pid.value_or(0);
  }

  std::vector<ProcessMember> members() {
    auto now = record();
    return now ? now->members : std::vector<ProcessMember>{};
  }
};

TEST_F(Watcher, AGameRunsUntilItsLastProcessHasEnded) {
  struct Case {
    const char* name;
    const char* script;
  };
  // Each script leaves one process behind, noted in "child", that only the
  // session or the parent chain ties to the game.
  const Case cases[] = {
      {"a launcher stub that starts the game and exits", "sleep 600 & echo $! > child; exit 0"},
      {"a child that leaves the session while its parent lives", "setsid sleep 600 & echo $! > child; wait"},
      {"a double fork without setsid", "(sleep 600 & echo $! > child); exec sleep 600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dirs.install / "child");
    const std::uint32_t leader = start(c.script);
    ASSERT_NE(leader, 0u);
    const std::uint32_t child = noted("child");
    ASSERT_TRUE(eventually([&] { return recorded(child); }));

    ::kill(static_cast<pid_t>(leader), SIGKILL);
    const ProcessMember only{child, sys::ProcessTable::system().start_time(child)};
    ASSERT_TRUE(eventually([&] { return members() == std::vector<ProcessMember>{only}; }));
    EXPECT_TRUE(running());

    ::kill(static_cast<pid_t>(child), SIGKILL);
    ASSERT_TRUE(ended());
    EXPECT_FALSE(fs::exists(dirs.running_json()));
  }
}

TEST_F(Watcher, TheEndOfARunClearsItAndAppliesAStagedUpdateOnce) {
  for (const bool staged : {false, true}) {
    SCOPED_TRACE(staged ? "staged" : "nothing staged");
    const fs::path go = dirs.install / "go";
    ASSERT_TRUE(test::make_gate(go));
    start("read line < go");
    ASSERT_TRUE(running());
    // Staged while the game runs, as an update job does.
    change_entry([&](GameEntry& game) {
      if (staged) game.staged_version = "1.1";
      game.notice = "Version 1.1 is ready. It installs when you close the game.";
      game.closing_since = wall->load();
    });

    ASSERT_TRUE(test::open_gate(go));
    ASSERT_TRUE(ended());
    const GameEntry game = entry();
    EXPECT_EQ(game.closing_since, std::nullopt);
    EXPECT_EQ(game.notice, std::nullopt);
    EXPECT_FALSE(fs::exists(dirs.running_json()));
    fixture.poll_until([&] { return applies->load() == (staged ? 1 : 0); });
    fixture.io.poll();
    EXPECT_EQ(applies->load(), staged ? 1 : 0);
    fs::remove(dirs.install / "go");
  }
}

TEST_F(Watcher, ARecordWriteThatHangsHoldsBackNoPass) {
  // The pass that sees the game's second process writes running.json, and a
  // disk that does not answer makes that write wait: here running.tmp is a
  // FIFO, whose opening for writing waits until someone opens it to read.
  const fs::path go = dirs.install / "go";
  ASSERT_TRUE(test::make_gate(go));
  start("read line < go; sleep 0.2 & wait");
  ASSERT_TRUE(test::make_gate(dirs.state / "running.tmp"));
  change_entry([&](GameEntry& game) { game.closing_since = wall->load(); });
  ASSERT_TRUE(test::open_gate(go));

  const bool seen = eventually([&] { return !running(); });
  // Lets the write go on; kept open until the write is done, as a reader that
  // left before it would end the launcher with SIGPIPE.
  const int reader = ::open((dirs.state / "running.tmp").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_TRUE(seen) << "the end of the run waited for the record";
  EXPECT_EQ(entry().closing_since, std::nullopt);
  EXPECT_TRUE(ended());
  EXPECT_FALSE(fs::exists(dirs.running_json()));
  if (reader >= 0) ::close(reader);
}

TEST_F(Watcher, ShuttingDownLeavesTheGameRunningAndRecorded) {
  const std::uint32_t leader = start("exec sleep 600");
  ASSERT_TRUE(eventually([&] { return launcher->watchers.running() == 1; }));
  launcher->watchers.stop_all();
  EXPECT_EQ(launcher->watchers.running(), 0u);
  EXPECT_TRUE(running());
  EXPECT_TRUE(recorded(leader));
  EXPECT_TRUE(sys::ProcessTable::system().alive({leader, sys::ProcessTable::system().start_time(leader)}));
  // No new watcher once shut down.
  EXPECT_FALSE(start_watcher(launcher, "g", watch()));
}

// One process as /proc shows it: "<root>/<pid>/stat".
void fake_process(const fs::path& root, std::uint32_t pid, std::uint32_t ppid, std::uint32_t session,
                  std::uint64_t start_ticks) {
  testkit::write_file(root / std::to_string(pid) / "stat",
                      fmt::format("{} (game) S {} {} {} 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 {} 1000 100\n", pid, ppid,
                                  session, session, start_ticks));
}

constexpr std::uint64_t BOOT = 1'700'000'000;
const std::uint64_t TICKS = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));

// Passes over a table in the test's folder. The game leads session 500,
// started 10 s after boot.
class WatchPassTest : public PlayTest {
 protected:
  void SetUp() override {
    processes = std::make_shared<sys::ProcessTable>(proc, BOOT);
    PlayTest::SetUp();
    fake_process(proc, 500, 1, 500, 10 * TICKS);
    game = std::make_shared<ProcessWatch>();
    game->mode = WatchMode::Job;
    game->group = 500;
    game->members = {{500, BOOT + 10}};
    change_entry([&](GameEntry& entry) {
      entry.watch = game;
      entry.staged_version = "1.1";
    });
    save_running_record(*launcher, "g");
  }

  WatchPass pass() { return watch_pass(*launcher, "g", *game); }

  const fs::path proc = folder / "proc";
  std::shared_ptr<ProcessWatch> game;
};

TEST_F(WatchPassTest, AnUnknownPassLeavesTheGameRunning) {
  const std::string recorded_before = testkit::read_file(dirs.running_json());
  struct Case {
    const char* name;
    std::function<void()> break_table;
    std::function<void()> mend_table;
  };
  const Case cases[] = {
      {"the table cannot be listed", [&] { fs::rename(proc, folder / "away"); },
       [&] { fs::rename(folder / "away", proc); }},
      {"a stat file that makes no sense", [&] { testkit::write_file(proc / "500" / "stat", "garbage"); },
       [&] { fake_process(proc, 500, 1, 500, 10 * TICKS); }},
  };
  for (const auto& c : cases) {
    c.break_table();
    EXPECT_EQ(pass(), WatchPass::Unknown) << c.name;
    EXPECT_EQ(pass(), WatchPass::Unknown) << c.name;
    EXPECT_EQ(watch(), game) << c.name;
    EXPECT_EQ(testkit::read_file(dirs.running_json()), recorded_before) << c.name;
    c.mend_table();
    EXPECT_EQ(pass(), WatchPass::Running) << c.name;
  }
  fixture.io.poll();
  EXPECT_EQ(applies->load(), 0);

  fs::remove_all(proc / "500");
  EXPECT_EQ(pass(), WatchPass::Ended);
  EXPECT_EQ(watch(), nullptr);
  EXPECT_FALSE(fs::exists(dirs.running_json()));
  fixture.poll_until([&] { return applies->load() == 1; });
}

TEST_F(WatchPassTest, JobModeFollowsTheSessionAndDescendantsIntoRunningJson) {
  fake_process(proc, 510, 500, 500, 12 * TICKS);   // in the session
  fake_process(proc, 520, 510, 520, 13 * TICKS);   // left the session, parent a member
  fake_process(proc, 600, 1, 600, 14 * TICKS);     // a stranger
  EXPECT_EQ(pass(), WatchPass::Running);
  // Written on the blocking pool, soon after the pass.
  const RunRecord all{500, {{500, BOOT + 10}, {510, BOOT + 12}, {520, BOOT + 13}}};
  EXPECT_TRUE(eventually([&] { return record() == all; }));

  // The leader gone and nothing left holding its id: the session is let go,
  // the members it found stay.
  fs::remove_all(proc / "500");
  fake_process(proc, 510, 1, 510, 12 * TICKS);
  EXPECT_EQ(pass(), WatchPass::Running);
  const RunRecord left{0, {{510, BOOT + 12}, {520, BOOT + 13}}};
  EXPECT_TRUE(eventually([&] { return record() == left; }));

  // An id reused by another program is no member.
  fake_process(proc, 510, 1, 510, 99 * TICKS);
  fs::remove_all(proc / "520");
  EXPECT_EQ(pass(), WatchPass::Ended);
}

TEST_F(WatchPassTest, TrackingModeKeepsItsRecordedMembers) {
  game->mode = WatchMode::Tracking;
  game->group = 0;
  game->members = {{500, BOOT + 10}, {501, BOOT + 11}};  // 501 is already gone
  fake_process(proc, 510, 500, 500, 12 * TICKS);
  save_running_record(*launcher, "g");
  const std::string recorded_before = testkit::read_file(dirs.running_json());
  EXPECT_EQ(pass(), WatchPass::Running);
  EXPECT_EQ(testkit::read_file(dirs.running_json()), recorded_before) << "tracking mode adds nothing";
  fs::remove_all(proc / "500");
  EXPECT_EQ(pass(), WatchPass::Ended) << "its own child does not keep it running";
}

TEST_F(WatchPassTest, AGameThatEndsAsItIsAskedToCloseKeepsNoRequest) {
  // The run ends while the request reads the clock, between its look at the
  // watch and its stamp.
  on_clock = [&] {
    fs::remove_all(proc / "500");
    EXPECT_EQ(pass(), WatchPass::Ended);
  };
  const auto closed = close_game(*launcher, "g");
  EXPECT_EQ(entry().closing_since, std::nullopt) << "a game that is not running shows no close request";
  EXPECT_EQ(watch(), nullptr);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), NOT_RUNNING);
  fixture.poll_until([&] { return applies->load() == 1; });
}

TEST_F(WatchPassTest, ACloseRequestIsTakenBackAfterThirtySeconds) {
  struct Case {
    std::uint64_t now;
    bool kept;
  };
  const std::uint64_t sent = 1'000'000;
  const Case cases[] = {
      {sent, true}, {sent + 30'000, true}, {sent - 5, true}, {0, true}, {sent + 30'001, false},
  };
  for (const auto& c : cases) {
    change_entry([&](GameEntry& entry) { entry.closing_since = sent; });
    wall->store(c.now);
    EXPECT_EQ(pass(), WatchPass::Running);
    EXPECT_EQ(entry().closing_since.has_value(), c.kept) << c.now;
  }
}

}  // namespace
}  // namespace torvane::backend
