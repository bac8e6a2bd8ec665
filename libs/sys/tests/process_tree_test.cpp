// Passes over real process trees: small /bin/sh scripts started as sessions
// of their own, doing what games and their launchers do.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "process_testing.hpp"
#include "torvane/sys/process_scan.hpp"

namespace torvane::sys {
namespace {

using test::eventually;
using test::has;
using test::pass_of;
using test::Session;

TEST(ProcessTree, AProgramThatStartsAnotherAndExitsStillRuns) {
  testkit::TempFolder folder;
  Session game(folder.path(), "sleep 600 & echo $! > child; exit 0");
  ProcessIdentity child = game.recorded("child");
  ASSERT_TRUE(game.leader_reaped());

  ScanPass job = pass_of(game.membership());
  EXPECT_EQ(job.membership.members, (std::vector<ProcessIdentity>{child}));
  EXPECT_EQ(job.membership.session, game.leader().pid);
  EXPECT_TRUE(job.group_live);

  // Following only the started process, the program has ended.
  ScanPass tracking = pass_of({WatchMode::Tracking, std::nullopt, {game.leader()}});
  EXPECT_TRUE(tracking.membership.members.empty());

  ::kill(static_cast<pid_t>(child.pid), SIGKILL);
  EXPECT_TRUE(eventually([&] { return pass_of(job.membership).membership.members.empty(); }));
}

TEST(ProcessTree, AStarterThatEndsDuringAPassDoesNotEndTheProgram) {
  // The starter forks and ends within the time a pass takes to read the
  // stat files after its listing, as often as not.
  for (int round = 0; round < 40; ++round) {
    testkit::TempFolder folder;
    Session game(folder.path(), "sleep 600 & exit 0");
    ScanPass pass = pass_of(game.membership());
    ASSERT_FALSE(pass.membership.members.empty()) << "round " << round;
    ASSERT_TRUE(eventually([&] {
      pass = pass_of(pass.membership);
      return !has(pass.membership.members, game.leader().pid);
    }));
    EXPECT_EQ(pass.membership.members.size(), 1u) << "round " << round;
  }
}

TEST(ProcessTree, AProgramWhoseMainThreadEndedRunsWhileAnotherThreadDoes) {
  testkit::TempFolder folder;
  Session game(folder.path(), std::string("exec ") + TORVANE_PROCESS_HELPER + " thread-after-main");
  const ProcessIdentity program = game.leader();
  // From then on its stat reads as a zombie's would, but for its thread count.
  ASSERT_TRUE(eventually([&] {
    auto stat = ProcessTable::system().read_stat(program.pid);
    return stat && *stat && (*stat)->state == 'Z';
  }));
  EXPECT_EQ(pass_of(game.membership()).membership.members, std::vector<ProcessIdentity>{program});
  EXPECT_TRUE(ProcessTable::system().alive(program));

  ::kill(static_cast<pid_t>(program.pid), SIGKILL);
  EXPECT_TRUE(eventually([&] { return pass_of(game.membership()).membership.members.empty(); }));
}

TEST(ProcessTree, AChildThatLeavesTheSessionIsFoundThroughItsParent) {
  testkit::TempFolder folder;
  Session game(folder.path(), "setsid sleep 600 & echo $! > child; wait");
  ProcessIdentity child = game.recorded("child");
  ASSERT_TRUE(eventually([&] {
    auto stat = ProcessTable::system().read_stat(child.pid);
    return stat && *stat && (*stat)->session == child.pid;
  }));

  ScanPass first = pass_of(game.membership());
  EXPECT_TRUE(has(first.membership.members, game.leader().pid));
  EXPECT_TRUE(has(first.membership.members, child.pid));

  // Once a member, it stays one by its identity, without its parent.
  ::kill(static_cast<pid_t>(game.leader().pid), SIGKILL);
  ASSERT_TRUE(game.leader_reaped());
  ScanPass second = pass_of(first.membership);
  EXPECT_EQ(second.membership.members, (std::vector<ProcessIdentity>{child}));
  EXPECT_FALSE(second.group_live);
}

TEST(ProcessTree, ADoubleForkWithoutSetsidIsFoundThroughTheSession) {
  testkit::TempFolder folder;
  Session game(folder.path(), "(sleep 600 & echo $! > grandchild); exec sleep 600");
  ProcessIdentity grandchild = game.recorded("grandchild");
  // Wait for the middle process to be gone, so that no parent chain leads to the game.
  const auto& table = ProcessTable::system();
  ASSERT_TRUE(eventually([&] {
    auto stat = table.read_stat(grandchild.pid);
    if (!stat || !*stat) return false;
    auto parent = table.read_stat((*stat)->ppid);
    return !parent || !*parent || (*parent)->session != game.leader().pid;
  }));

  ScanPass pass = pass_of(game.membership());
  EXPECT_TRUE(has(pass.membership.members, game.leader().pid));
  EXPECT_TRUE(has(pass.membership.members, grandchild.pid));
  EXPECT_EQ(pass.membership.members.size(), 2u) << "the middle process has ended";
}

TEST(ProcessTree, AnIdWithAnotherStartTimeIsNotAlive) {
  testkit::TempFolder folder;
  Session game(folder.path(), "exec sleep 600");
  ProcessIdentity leader = game.leader();
  ASSERT_NE(leader.start_time, 0u);
  ProcessIdentity other{leader.pid, leader.start_time - 1};

  EXPECT_TRUE(ProcessTable::system().alive(leader));
  EXPECT_FALSE(ProcessTable::system().alive(other));
  EXPECT_TRUE(pass_of({WatchMode::Tracking, std::nullopt, {other}}).membership.members.empty());
  // Without the session to go by, the id alone finds nothing.
  EXPECT_TRUE(pass_of({WatchMode::Job, std::nullopt, {other}}).membership.members.empty());
  EXPECT_EQ(pass_of({WatchMode::Job, std::nullopt, {leader}}).membership.members,
            (std::vector<ProcessIdentity>{leader}));
}

}  // namespace
}  // namespace torvane::sys
