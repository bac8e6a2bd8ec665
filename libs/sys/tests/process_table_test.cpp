#include "torvane/sys/process_table.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include "process_testing.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::sys {
namespace {

using test::eventually;

// After the name: state, ppid, pgrp, session, then fields 7 to 21, then the start time.
constexpr const char* MIDDLE = "0 -1 4194560 117 0 0 0 0 0 0 0 20 0 1 0";

TEST(ProcessStat, ParsesAfterTheLastParenthesis) {
  struct Case {
    std::string line;
    std::optional<ProcessStat> expected;
  };
  const std::string tail = std::string(MIDDLE) + " 8125 10014720 197 18446744073709551615\n";
  const Case cases[] = {
      {"4242 (sleep) S 4200 4200 4100 " + tail, ProcessStat{'S', 4200, 4200, 4100, 8125}},
      // A program may name itself anything, ") (" and spaces included.
      {"77 (a) (b c) R 1 77 77 " + tail, ProcessStat{'R', 1, 77, 77, 8125}},
      {"9 ()) Z 1 9 9 " + tail, ProcessStat{'Z', 1, 9, 9, 8125}},
      // The line may stop right after the start time.
      {"5 (x) D 2 0 0 " + std::string(MIDDLE) + " 18446744073709551615", ProcessStat{'D', 2, 0, 0, ~0ULL}},
      {"5 (x) S 2 0 0 " + std::string(MIDDLE), std::nullopt},  // no start time
      {"5 x S 2 0 0 " + tail, std::nullopt},                    // no name
      // A dead task being torn down reads -1 for its group and session.
      {"5 (sh) X 0 -1 -1 " + tail, ProcessStat{'X', 0, 0, 0, 8125}},
      {"5 (x) S -2 0 0 " + tail, std::nullopt},                 // a negative parent
      {"5 (x) S 2 -2 0 " + tail, std::nullopt},
      {"5 (x) S 2 0 4294967296 " + tail, std::nullopt},         // a session beyond 32 bits
      {"5 (x) SS 2 0 0 " + tail, std::nullopt},
      {"5 (x)S 2 0 0 " + tail, std::nullopt},
      {"5 (x) S 2  0 0 " + tail, std::nullopt},  // an empty field
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_process_stat(c.line);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->state, c.expected->state) << c.line;
    EXPECT_EQ(parsed->ppid, c.expected->ppid) << c.line;
    EXPECT_EQ(parsed->pgrp, c.expected->pgrp) << c.line;
    EXPECT_EQ(parsed->session, c.expected->session) << c.line;
    EXPECT_EQ(parsed->start_ticks, c.expected->start_ticks) << c.line;
    EXPECT_EQ(parsed->threads, c.expected->threads) << c.line;
  }
}

TEST(ProcessStat, ZombiesAndDeadTasksHaveEnded) {
  for (char state : {'Z', 'X', 'x'}) EXPECT_TRUE(ProcessStat{state}.ended()) << state;
  for (char state : {'R', 'S', 'D', 'T', 't', 'I'}) EXPECT_FALSE(ProcessStat{state}.ended()) << state;
  // A main thread that ended leaves the process reading 'Z' while its other threads run.
  const auto lives_on = parse_process_stat("7 (game) Z 1 7 7 0 -1 4194560 117 0 0 0 0 0 0 0 20 0 3 0 8125 0");
  ASSERT_TRUE(lives_on);
  EXPECT_FALSE(lives_on->ended());
}

TEST(ProcessTable, BootTimeComesFromTheBtimeLine) {
  EXPECT_EQ(parse_boot_time("cpu  1 2 3\nintr 5\nbtime 1717171717\nprocesses 9\n"), 1717171717u);
  EXPECT_EQ(parse_boot_time("btime 42"), 42u);
  EXPECT_EQ(parse_boot_time("cpu 1\nprocesses 9\n"), std::nullopt);
  EXPECT_EQ(parse_boot_time("xbtime 5\n"), std::nullopt);
  EXPECT_EQ(parse_boot_time("btime x\n"), std::nullopt);
}

TEST(ProcessTable, IdentifiesALiveProcessByItsStartTime) {
  const auto& table = ProcessTable::system();
  auto self = static_cast<std::uint32_t>(::getpid());
  std::uint64_t start = table.start_time(self);
  auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_GE(start, table.boot_time());
  EXPECT_LE(start, now + 1);
  EXPECT_TRUE(table.alive({self, start}));
  EXPECT_FALSE(table.alive({self, start - 1}));  // the id, given to another program
  EXPECT_FALSE(table.alive({self, 0}));
  // No process has this id (pid_max is at most 2^22).
  EXPECT_EQ(table.start_time(0x7ffffff0u), 0u);
  EXPECT_FALSE(table.alive({0x7ffffff0u, 0}));
}

TEST(ProcessTable, AZombieHasEnded) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  auto id = static_cast<std::uint32_t>(pid);
  const auto& table = ProcessTable::system();
  EXPECT_TRUE(eventually([&] {
    auto stat = table.read_stat(id);
    return stat && *stat && (*stat)->state == 'Z';
  }));
  EXPECT_EQ(table.start_time(id), 0u);
  ::waitpid(pid, nullptr, 0);
  auto gone = table.read_stat(id);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

TEST(ProcessTable, ReadsAFabricatedTable) {
  testkit::TempFolder root;
  testkit::write_file(root / "10/stat", "10 (game) S 1 10 10 " + std::string(MIDDLE) + " 250 0\n");
  std::filesystem::create_directories(root / "11");        // vanished before its stat was read
  testkit::write_file(root / "12/stat", "");                // an empty read
  std::filesystem::create_directories(root / "13/stat");    // unreadable for another reason
  testkit::write_file(root / "14/stat", "14 (torn S 1\n");  // not a stat line
  ProcessTable table(root.path(), 1'000'000);

  auto game = table.read_stat(10);
  ASSERT_TRUE(game && *game);
  EXPECT_EQ(table.start_time(**game), 1'000'002u);  // 250 ticks at 100 a second
  EXPECT_TRUE(table.alive({10, 1'000'002}));
  for (std::uint32_t gone : {11u, 12u, 99u}) {
    auto stat = table.read_stat(gone);
    ASSERT_TRUE(stat) << gone;
    EXPECT_FALSE(stat->has_value()) << gone;
  }
  auto folder = table.read_stat(13);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code(), std::errc::is_a_directory);
  auto torn = table.read_stat(14);
  ASSERT_FALSE(torn);
  EXPECT_EQ(torn.error().path(), root / "14/stat");
}

}  // namespace
}  // namespace torvane::sys
