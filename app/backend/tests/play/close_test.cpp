// Closing real games: the polite request (to the windows under Xvfb, else
// SIGTERM) and the forced end of a tree that ignores SIGTERM.
#include "torvane/backend/play/close.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "play_fixture.hpp"
#include "torvane/backend/play/launch.hpp"
#include "torvane/testkit/virtual_display.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::PlayTest;

// Starts a shell script as the game "g" and keeps its process group in `leader`. The tests then
// ask for a close and watch the run record, the game entry and the files the script leaves.
class Close : public PlayTest {
 protected:
  void start(const std::string& script) {
    game_script(script);
    auto launched = launch_game(launcher, "g");
    ASSERT_TRUE(launched) << launched.error();
    auto started = watch();
    // The watch's group is read under its members_lock, which guards it against the watcher
    // changing it meanwhile.
    std::lock_guard hold(started->members_lock);
    leader = started->group;
    reaper.group(leader);
  }

  // Once the started shell has become this program.
  bool became(std::uint32_t pid, const std::string& program) {
    // The kernel ends comm with a newline and cuts names to 15 characters, so `program` must be no
    // longer than that.
    return eventually([&] { return testkit::read_file(fmt::format("/proc/{}/comm", pid)) == program + "\n"; });
  }

  std::uint32_t leader = 0;

  // Counts 0 when there is no run record, so it can be polled before the record exists.
  std::size_t member_count() {
    auto now = record();
    return now ? now->members.size() : 0;
  }
};

// "g" is known but not started and "other" is not known at all; both get the same answer, and no
// close time is stamped.
TEST_F(Close, AGameThatIsNotRunningCannotBeClosed) {
  for (const std::string slug : {"g", "other"}) {
    auto closed = close_game(*launcher, slug);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "The game isn't running.");
    auto forced = force_close_game(*launcher, slug);
    ASSERT_FALSE(forced);
    EXPECT_EQ(forced.error(), "The game isn't running.");
  }
  EXPECT_EQ(entry().closing_since, std::nullopt);
}

TEST_F(Close, WithoutADisplayTheGameGetsSigtermAndTheRequestIsStamped) {
  // The shell sits in `wait`, which a trapped signal interrupts at once; with sleep in the
  // foreground the trap would run only after it ended. The trap also kills the child, so nothing
  // of the game remains.
  start("trap 'echo term > got; kill $!; exit 0' TERM; sleep 600 & echo $! > child; wait");
  auto child = test::written_pid(dirs.install / "child");
  ASSERT_TRUE(child);
  reaper.process(*child);
  // Between its fork and its exec the child is a shell that would swallow the signal.
  ASSERT_TRUE(became(*child, "sleep"));
  // The shell and its sleep.
  ASSERT_TRUE(eventually([&] { return member_count() == 2; }));

  wall->store(2'000'000);
  ASSERT_TRUE(close_game(*launcher, "g"));
  EXPECT_EQ(entry().closing_since, 2'000'000u);
  ASSERT_TRUE(ended());
  EXPECT_EQ(testkit::read_file(dirs.install / "got"), "term\n");
  EXPECT_EQ(entry().closing_since, std::nullopt) << "the end clears the request";
}

TEST_F(Close, ASecondRequestStampsTheTimeAgain) {
  // An ignored signal stays ignored across exec, so sleep itself survives both polite requests.
  start("trap '' TERM; exec sleep 600");
  ASSERT_TRUE(became(leader, "sleep"));
  wall->store(2'000'000);
  ASSERT_TRUE(close_game(*launcher, "g"));
  wall->store(2'000'500);
  ASSERT_TRUE(close_game(*launcher, "g"));
  EXPECT_EQ(entry().closing_since, 2'000'500u);
  EXPECT_TRUE(running());
  ASSERT_TRUE(force_close_game(*launcher, "g"));
  EXPECT_TRUE(ended());
}

TEST_F(Close, AForcedEndStopsATreeThatIgnoresSigterm) {
  // Both sleeps inherit the ignored SIGTERM. The second leaves the session through setsid, so
  // signalling the leader's group alone would miss it; `$!` names that one.
  start("trap '' TERM; sleep 600 & setsid sleep 600 & echo $! > child; wait");
  auto child = test::written_pid(dirs.install / "child");
  ASSERT_TRUE(child);
  reaper.process(*child);
  // The start time goes with the pid so that a later process given the same number is not taken
  // for this one.
  const ProcessMember outside{*child, sys::ProcessTable::system().start_time(*child)};
  ASSERT_TRUE(eventually([&] { return member_count() == 3; }));

  ASSERT_TRUE(close_game(*launcher, "g"));
  ASSERT_TRUE(force_close_game(*launcher, "g"));
  ASSERT_TRUE(ended());
  EXPECT_FALSE(sys::ProcessTable::system().alive(outside)) << "the member outside the session ended too";
}

class CloseOnADisplay : public Close {
 protected:
  // The display name is stored before the base set-up runs, and the test stops here if the server
  // did not start.
  void SetUp() override {
    display = xvfb.name();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    Close::SetUp();
  }
  testkit::VirtualDisplay xvfb;
};

TEST_F(CloseOnADisplay, TheGamesWindowGetsTheCloseRequest) {
  // The shell notes how the window program ended; SIGTERM would end the shell too.
  launcher->with_engine([&](EngineState& engine) {
    engine.settings.launch_commands["g"] = "DISPLAY=" + display + " %command%";
  });
  // A status of 0 means the window program ended by itself on the close request. Death by SIGTERM
  // would be noted as 143, which is 128 + 15.
  start(std::string(TORVANE_PROCESS_HELPER) + " window plain ready; echo $? > status");
  ASSERT_TRUE(eventually([&] { return fs::exists(dirs.install / "ready"); }));
  ASSERT_TRUE(eventually([&] { return member_count() == 2; }));

  ASSERT_TRUE(close_game(*launcher, "g"));
  ASSERT_TRUE(ended());
  EXPECT_EQ(testkit::read_file(dirs.install / "status"), "0\n");
}

}  // namespace
}  // namespace torvane::backend
