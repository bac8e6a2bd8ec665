#pragma once
// Time and sleeping reach the rest of the system through this interface, so
// retry and throttle schedules run in tests without waiting (TestClock).

#include <asio/awaitable.hpp>

#include <chrono>

namespace torvane::runtime {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Ends once `delay` has passed (at once for zero or less). A cancelled
  // sleep ends early with asio::error::operation_aborted.
  virtual asio::awaitable<void> sleep_for(duration delay) = 0;
};

// The monotonic clock of the machine, with Asio timers.
class SteadyClock final : public Clock {
 public:
  time_point now() const override;
  asio::awaitable<void> sleep_for(duration delay) override;
};

// The process's real clock.
Clock& steady_clock();

}  // namespace torvane::runtime
