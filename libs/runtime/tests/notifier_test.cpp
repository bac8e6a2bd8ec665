#include "torvane/runtime/notifier.hpp"

#include "torvane/runtime/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace torvane::runtime {
namespace {

using namespace std::chrono_literals;

// A waiter that counts how often it woke, on an io_context the test runs by hand.
struct CountingWaiter {
  explicit CountingWaiter(asio::io_context& io, Notifier& notifier) {
    asio::co_spawn(io, loop(notifier), asio::detached);
  }
  asio::awaitable<void> loop(Notifier& notifier) {
    for (;;) {
      co_await notifier.wait();
      ++wakes;
    }
  }
  int wakes = 0;
};

TEST(NotifierTest, SignalsBeforeTheWaiterRunsMergeIntoOne) {
  asio::io_context io;
  Notifier notifier;
  notifier.signal();
  notifier.signal();
  notifier.signal();
  CountingWaiter waiter(io, notifier);
  io.poll();
  EXPECT_EQ(waiter.wakes, 1);
  io.poll();
  EXPECT_EQ(waiter.wakes, 1);

  // While it waits, a signal wakes it.
  notifier.signal();
  io.poll();
  EXPECT_EQ(waiter.wakes, 2);
}

TEST(NotifierTest, SignalFromAnotherThreadWakesAWaiter) {
  Runtime runtime;
  runtime.start();
  Notifier notifier;
  std::promise<void> woke;
  asio::co_spawn(
      runtime.io_executor(),
      [&]() -> asio::awaitable<void> {
        co_await notifier.wait();
        woke.set_value();
      },
      asio::detached);
  std::thread([&] { notifier.signal(); }).join();
  EXPECT_EQ(woke.get_future().wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace torvane::runtime
