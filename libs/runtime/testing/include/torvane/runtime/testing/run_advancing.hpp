#pragma once
// For tests whose tasks sleep on a test clock through retry and throttle
// schedules: a task run to its end from the test's thread, with time moved
// on to the next deadline whenever a task sleeps, so no schedule is waited out.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <utility>

#include "torvane/runtime/testing/test_clock.hpp"

namespace torvane::runtime::test {

template <class Executor, class T>
T run_advancing(const Executor& executor, TestClock& clock, asio::awaitable<T> task) {
  auto future = asio::co_spawn(executor, std::move(task), asio::use_future);
  while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    if (clock.sleepers() > 0) clock.advance_to_next();
  }
  return future.get();
}

}  // namespace torvane::runtime::test
