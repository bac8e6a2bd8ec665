#include "torvane/runtime/cancellation.hpp"

#include "torvane/runtime/clock.hpp"
#include "torvane/runtime/first_of.hpp"
#include "torvane/runtime/notifier.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/runtime/testing/test_clock.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <system_error>

namespace torvane::runtime {
namespace {

using namespace std::chrono_literals;
using test::TestClock;

// Whatever the task awaits when it is cancelled ends with operation_aborted:
// a real timer, our test clock's sleep, and a notifier wait.
TEST(CancellationTest, CancelledAwaitEndsWithOperationAborted) {
  Runtime runtime;
  runtime.start();
  TestClock test_clock;
  Notifier notifier;
  const std::function<asio::awaitable<void>()> waits[] = {
      [] { return steady_clock().sleep_for(1h); },
      [&] { return test_clock.sleep_for(1h); },
      [&] { return notifier.wait(); },
  };
  for (const auto& wait : waits) {
    CancelScope scope(runtime.io_executor());
    std::promise<void> started;
    auto task = [&]() -> asio::awaitable<void> {
      started.set_value();
      co_await wait();
    };
    auto ended = asio::co_spawn(scope.executor(), task(), scope.bind(asio::use_future));
    started.get_future().wait();
    scope.cancel();
    ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
    try {
      ended.get();
      ADD_FAILURE() << "the wait ended without the cancellation";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
  }
  EXPECT_EQ(test_clock.sleepers(), 0u);
}

// The loser of first_of is cancelled and leaves nothing behind: no sleeper
// stays parked, and a signal that arrives later is kept for the next wait.
TEST(CancellationTest, FirstOfEndsWithTheFirstEventAndCancelsTheRest) {
  asio::io_context io;
  TestClock clock;
  Notifier notifier;
  std::vector<std::size_t> winners;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int round = 0; round < 2; ++round) {
          auto won = co_await first_of(notifier.wait(), clock.sleep_for(5s));
          winners.push_back(won.index());
        }
      },
      asio::detached);
  io.poll();
  clock.advance(5s);  // the sleep wins round one
  io.poll();
  EXPECT_EQ(winners, (std::vector<std::size_t>{1}));
  EXPECT_EQ(clock.sleepers(), 1u);  // round two's sleep only
  notifier.signal();                // the notifier wins round two
  io.poll();
  EXPECT_EQ(winners, (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(clock.sleepers(), 0u);

  // Round one's cancelled wait took no signal: this one is still pending.
  notifier.signal();
  io.restart();  // the io_context stopped when it ran out of work
  bool woke = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await notifier.wait();
        woke = true;
      },
      asio::detached);
  io.poll();
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace torvane::runtime
