#include "torvane/runtime/testing/test_clock.hpp"

#include "torvane/runtime/runtime.hpp"
#include "torvane/runtime/spawn.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvane::runtime {
namespace {

using namespace std::chrono_literals;
using test::TestClock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

milliseconds since_start(const TestClock& clock) { return duration_cast<milliseconds>(clock.now().time_since_epoch()); }

// A retry schedule (1 s, 2 s, 4 s) runs through without waiting: each sleep
// ends exactly when the test moves time to its deadline.
TEST(TestClockTest, SleepsEndOnlyWhenTimeReachesTheirDeadline) {
  asio::io_context io;
  TestClock clock;
  std::vector<milliseconds> woke_at;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (auto delay : {1s, 2s, 4s}) {
          co_await clock.sleep_for(delay);
          woke_at.push_back(since_start(clock));
        }
      },
      asio::detached);
  io.poll();
  ASSERT_EQ(clock.sleepers(), 1u);
  clock.advance(999ms);
  io.poll();
  EXPECT_TRUE(woke_at.empty());
  clock.advance(1ms);
  io.poll();
  EXPECT_EQ(woke_at, (std::vector<milliseconds>{1000ms}));
  EXPECT_EQ(clock.advance_to_next(), std::optional<Clock::duration>(2s));
  io.poll();
  clock.advance(10s);  // past the deadline: ends it, the clock keeps the time
  io.poll();
  EXPECT_EQ(woke_at, (std::vector<milliseconds>{1000ms, 3000ms, 13000ms}));
  EXPECT_EQ(clock.requested(), (std::vector<Clock::duration>{1s, 2s, 4s}));
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(clock.advance_to_next(), std::nullopt);
}

TEST(TestClockTest, OneAdvanceWakesSleepersInDeadlineOrder) {
  asio::io_context io;
  TestClock clock;
  std::string order;
  auto sleeper = [&](Clock::duration delay, char name) -> asio::awaitable<void> {
    co_await clock.sleep_for(delay);
    order += name;
  };
  asio::co_spawn(io, sleeper(3s, 'c'), asio::detached);
  asio::co_spawn(io, sleeper(1s, 'a'), asio::detached);
  asio::co_spawn(io, sleeper(0s, '0'), asio::detached);
  asio::co_spawn(io, sleeper(2s, 'b'), asio::detached);
  asio::co_spawn(io, sleeper(9s, 'z'), asio::detached);
  io.poll();
  EXPECT_EQ(order, "0");
  clock.advance(5s);
  io.poll();
  EXPECT_EQ(order, "0abc");
  EXPECT_EQ(clock.sleepers(), 1u);
}

TEST(SteadyClockTest, SleepLastsAtLeastItsDelay) {
  Runtime runtime;
  runtime.start();
  Clock& clock = steady_clock();
  const auto before = clock.now();
  block_on(runtime.io_executor(), clock.sleep_for(20ms));
  EXPECT_GE(clock.now() - before, 20ms);
}

}  // namespace
}  // namespace torvane::runtime
