#pragma once
// A clock whose time moves only when a test says so. Sleepers end when an
// advance reaches their deadline; their tasks resume on their own executors,
// so a test that runs its io_context by hand polls it after each advance.

#include "torvane/runtime/clock.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace torvane::runtime::test {

class TestClock final : public Clock {
 public:
  TestClock();

  time_point now() const override;
  asio::awaitable<void> sleep_for(duration delay) override;

  // Moves time on and ends every sleep whose deadline it reaches.
  void advance(duration step);
  // Moves time to the earliest deadline, if any sleeper waits; gives the step.
  std::optional<duration> advance_to_next();
  // Tasks asleep now.
  std::size_t sleepers() const;
  // Every delay asked for so far, in order: the schedule under test.
  std::vector<duration> requested() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace torvane::runtime::test
