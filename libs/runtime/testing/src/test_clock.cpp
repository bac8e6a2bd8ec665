#include "torvane/runtime/testing/test_clock.hpp"

#include "torvane/runtime/detail/parked_handler.hpp"
#include "torvane/runtime/detail/parked_waiters.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <iterator>
#include <list>
#include <mutex>
#include <utility>

namespace torvane::runtime::test {

struct TestClock::State : std::enable_shared_from_this<TestClock::State> {
  struct Sleeper {
    std::uint64_t id;
    time_point deadline;
    detail::ParkedHandler handler;
  };

  mutable std::mutex mutex;
  time_point now{};
  std::uint64_t next_id = 0;
  std::list<Sleeper> waiters;
  std::vector<duration> requested;

  template <class Handler>
  void park(duration delay, Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(mutex);
    requested.push_back(delay);
    if (delay <= duration::zero()) {
      lock.unlock();
      detail::ParkedHandler(std::move(handler)).complete({});
      return;
    }
    const std::uint64_t id = next_id++;
    detail::abort_on_cancellation(slot, weak_from_this(), id);
    waiters.push_back(Sleeper{id, now + delay, detail::ParkedHandler(std::move(handler))});
  }

  void advance(duration step) {
    std::list<Sleeper> due;
    {
      std::lock_guard lock(mutex);
      now += step;
      for (auto it = waiters.begin(); it != waiters.end();) {
        auto next = std::next(it);
        if (it->deadline <= now) due.splice(due.end(), waiters, it);
        it = next;
      }
    }
    // Earlier deadlines resume first; equal ones in the order they slept.
    due.sort([](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
    for (auto& sleeper : due) sleeper.handler.complete({});
  }
};

TestClock::TestClock() : state_(std::make_shared<State>()) {}

Clock::time_point TestClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

// The operation holds the state by plain pointer: a parked task that held
// it strongly would keep it, and itself through it, alive forever. Not a
// coroutine itself, so no co_await temporary holds the initiation (g++ 12
// destroys such temporaries twice).
asio::awaitable<void> TestClock::sleep_for(duration delay) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      [state = state_.get(), delay](auto handler) { state->park(delay, std::move(handler)); }, asio::use_awaitable);
}

void TestClock::advance(duration step) { state_->advance(step); }

std::optional<Clock::duration> TestClock::advance_to_next() {
  std::optional<duration> step;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& sleeper : state_->waiters) {
      const duration left = sleeper.deadline - state_->now;
      if (!step || left < *step) step = left;
    }
  }
  if (step) advance(*step);
  return step;
}

std::size_t TestClock::sleepers() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

std::vector<Clock::duration> TestClock::requested() const {
  std::lock_guard lock(state_->mutex);
  return state_->requested;
}

}  // namespace torvane::runtime::test
