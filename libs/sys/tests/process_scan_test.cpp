// The rules of a pass, on fabricated process tables: which processes join,
// which stay, and when a pass cannot tell.

#include "torvane/sys/process_scan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "torvane/testkit/temp_folder.hpp"

namespace torvane::sys {
namespace {

constexpr std::uint64_t BOOT = 1'000'000;

class FakeTable {
 public:
  FakeTable() : table_(root_.path(), BOOT) {}

  // A process started `seconds` after boot.
  ProcessIdentity add(std::uint32_t pid, char state, std::uint32_t ppid, std::uint32_t pgrp, std::uint32_t session,
                      std::uint64_t seconds = 7) {
    std::string line = std::to_string(pid) + " (p " + std::to_string(pid) + ") " + state + ' ' + std::to_string(ppid) +
                       ' ' + std::to_string(pgrp) + ' ' + std::to_string(session) +
                       " 0 -1 4194560 117 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(seconds * 100) + " 0\n";
    testkit::write_file(root_ / std::to_string(pid) / "stat", line);
    return {pid, BOOT + seconds};
  }

  const ProcessTable& table() const { return table_; }
  const testkit::TempFolder& root() const { return root_; }

  ScanPass pass(const Membership& membership) const {
    auto pass = scan_processes(table_, membership);
    if (!pass) throw std::runtime_error(pass.error().describe());
    return *pass;
  }

 private:
  testkit::TempFolder root_;
  ProcessTable table_;
};

std::vector<std::uint32_t> pids(const std::vector<ProcessIdentity>& members) {
  std::vector<std::uint32_t> out;
  for (const auto& member : members) out.push_back(member.pid);
  return out;
}

TEST(ProcessScan, JobModeKeepsLiveMembersAndAddsTheSessionAndDescendants) {
  FakeTable fake;
  auto leader = fake.add(100, 'Z', 1, 100, 100);  // ended, not yet collected
  fake.add(101, 'S', 1, 100, 100);                 // the session's, its parent gone
  fake.add(102, 'S', 101, 102, 102);               // left the session, under 101
  fake.add(103, 'S', 102, 102, 102);               // and its child
  fake.add(105, 'Z', 101, 100, 100);               // ended
  auto away = fake.add(400, 'S', 1, 400, 400);     // a member from an earlier pass
  fake.add(401, 'S', 400, 400, 400);
  auto reused = fake.add(300, 'S', 1, 300, 300);   // another program got a member's id
  fake.add(301, 'S', 300, 300, 300);
  fake.add(50, 'S', 1, 50, 50);                    // strangers
  fake.add(104, 'S', 50, 104, 104);
  fake.add(500, 'S', 501, 500, 500);               // a parent loop leads nowhere
  fake.add(501, 'S', 500, 500, 500);

  Membership current{WatchMode::Job, 100, {away, leader, {reused.pid, reused.start_time + 1}}};
  ScanPass pass = fake.pass(current);
  EXPECT_EQ(pids(pass.membership.members), (std::vector<std::uint32_t>{400, 101, 102, 103, 401}));
  EXPECT_EQ(pass.membership.members[0], away);
  EXPECT_EQ(pass.membership.members[1], (ProcessIdentity{101, BOOT + 7}));
  EXPECT_EQ(pass.membership.mode, WatchMode::Job);
  EXPECT_EQ(pass.membership.session, 100u);
  EXPECT_TRUE(pass.group_live);

  // The next pass from there finds the same.
  ScanPass again = fake.pass(pass.membership);
  EXPECT_EQ(again.membership, pass.membership);
}

TEST(ProcessScan, TheSessionIsDroppedOnceNothingHoldsItsId) {
  FakeTable fake;
  auto member = fake.add(600, 'S', 1, 600, 600);
  fake.add(700, 'S', 1, 650, 100);  // in the session, but not in its group

  ScanPass held = fake.pass({WatchMode::Job, 100, {member}});
  EXPECT_EQ(pids(held.membership.members), (std::vector<std::uint32_t>{600, 700}));
  EXPECT_EQ(held.membership.session, 100u);
  EXPECT_FALSE(held.group_live);

  std::filesystem::remove_all(fake.root() / "700");
  ScanPass dropped = fake.pass(held.membership);
  EXPECT_EQ(pids(dropped.membership.members), (std::vector<std::uint32_t>{600}));
  EXPECT_EQ(dropped.membership.session, std::nullopt);
  EXPECT_FALSE(dropped.group_live);

  // The id is free now: a stranger that leads a session by it is not ours,
  // but descendants of members still are.
  fake.add(100, 'S', 1, 100, 100);
  fake.add(601, 'S', 600, 600, 600);
  ScanPass later = fake.pass(dropped.membership);
  EXPECT_EQ(pids(later.membership.members), (std::vector<std::uint32_t>{600, 601}));
  EXPECT_EQ(later.membership.mode, WatchMode::Job);
}

TEST(ProcessScan, TrackingModeFollowsOnlyTheMembers) {
  FakeTable fake;
  auto game = fake.add(10, 'S', 1, 10, 10);
  auto ended = fake.add(11, 'Z', 10, 10, 10);
  fake.add(12, 'S', 10, 10, 10);
  ScanPass pass = fake.pass({WatchMode::Tracking, std::nullopt, {game, game, ended, {12, 0}, {13, BOOT + 7}}});
  EXPECT_EQ(pass.membership.members, (std::vector<ProcessIdentity>{game}));
  EXPECT_EQ(pass.membership.mode, WatchMode::Tracking);
  EXPECT_FALSE(pass.group_live);
}

TEST(ProcessScan, GoneAndForeignEntriesAreSkipped) {
  FakeTable fake;
  auto game = fake.add(10, 'S', 1, 10, 10);
  std::filesystem::create_directories(fake.root() / "20");  // vanished before its stat was read
  testkit::write_file(fake.root() / "21/stat", "");
  for (const char* other : {"self", "sys", "12abc", "011"}) std::filesystem::create_directories(fake.root() / other);
  testkit::write_file(fake.root() / "stat", "btime 1\n");
  ScanPass pass = fake.pass({WatchMode::Job, 10, {game}});
  EXPECT_EQ(pass.membership.members, (std::vector<ProcessIdentity>{game}));
}

TEST(ProcessScan, APassThatCannotTellIsAnError) {
  FakeTable fake;
  auto game = fake.add(10, 'S', 1, 10, 10);
  const Membership job{WatchMode::Job, 10, {game}};
  const Membership tracking{WatchMode::Tracking, std::nullopt, {game}};

  ProcessTable missing(fake.root() / "absent", BOOT);
  EXPECT_FALSE(scan_processes(missing, job));
  EXPECT_FALSE(scan_processes(missing, tracking));
  ProcessTable file(fake.root() / "10/stat", BOOT);
  EXPECT_FALSE(scan_processes(file, job));
  EXPECT_FALSE(scan_processes(file, tracking));

  // Any stat file that fails to read for another reason than going away.
  std::filesystem::create_directories(fake.root() / "30/stat");
  auto unreadable = scan_processes(fake.table(), job);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().path(), fake.root() / "30/stat");
  // Tracking mode reads only its members' files.
  EXPECT_TRUE(scan_processes(fake.table(), tracking));
  EXPECT_FALSE(scan_processes(fake.table(), Membership{WatchMode::Tracking, std::nullopt, {{30, BOOT + 7}}}));
}

TEST(ProcessScan, ResumingKeepsTheLiveRecordedMembers) {
  FakeTable fake;
  auto leader = fake.add(20, 'S', 1, 20, 20);
  auto child = fake.add(21, 'S', 20, 20, 20);
  auto ended = fake.add(22, 'Z', 20, 20, 20);
  auto left = fake.add(30, 'S', 1, 30, 30);

  Membership job = resume_membership(fake.table(), 20, std::vector<ProcessIdentity>{
                                                           {99, BOOT + 7}, left, {child.pid, child.start_time + 1},
                                                           ended, leader});
  EXPECT_EQ(job, (Membership{WatchMode::Job, 20, {left, leader}}));

  // No live member is in the recorded session: its id may be a stranger's now.
  Membership tracking = resume_membership(fake.table(), 20, std::vector<ProcessIdentity>{left});
  EXPECT_EQ(tracking, (Membership{WatchMode::Tracking, std::nullopt, {left}}));
  EXPECT_EQ(resume_membership(fake.table(), 0, std::vector<ProcessIdentity>{leader}).mode, WatchMode::Tracking);

  Membership stale = resume_membership(fake.table(), 20, std::vector<ProcessIdentity>{ended, {40, BOOT + 7}});
  EXPECT_TRUE(stale.members.empty());
}

}  // namespace
}  // namespace torvane::sys
