#pragma once
// The bandwidth throttle of one remote client: a single time line shared by
// all its chunk downloads. Each received chunk books the time its bytes need
// at the configured rate, right after the bookings before it (or from now
// when the line is idle), and its download then waits until that booking has
// run out. Together the downloads thus stay near the rate on average, while a
// single transfer is never slowed.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace torvane::client {

class Throttle {
 public:
  using Clock = std::chrono::steady_clock;

  // `bytes_per_second` is at least 1; the line is free from `now`.
  Throttle(std::uint64_t bytes_per_second, Clock::time_point now);

  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

  // Books `bytes` at `now` and returns the new end of the line: the instant
  // the caller sleeps until. The line only moves forward.
  Clock::time_point book(Clock::time_point now, std::uint64_t bytes);

  std::uint64_t bytes_per_second() const { return bytes_per_second_; }
  Clock::time_point next_free() const;

 private:
  const std::uint64_t bytes_per_second_;
  mutable std::mutex mutex_;
  Clock::time_point next_free_;
};

// The rate that a value of TORVANE_THROTTLE_BPS asks for: an optional "+",
// then one or more ASCII digits and nothing else, at most 2^64-1. Zero,
// anything malformed and an unset variable (nullopt) give none.
std::optional<std::uint64_t> parse_throttle_rate(std::optional<std::string_view> value);

// Reads TORVANE_THROTTLE_BPS now, by the rule above.
std::optional<std::uint64_t> throttle_rate_from_environment();

}  // namespace torvane::client
