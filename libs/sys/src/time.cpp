#include "torvane/sys/time.hpp"

#include <ctime>
#include <limits>
#include <unistd.h>

namespace torvane::sys {

namespace {

std::uint64_t scaled(const timespec& ts, std::uint64_t per_second, std::uint64_t nanos_per_unit) {
  if (ts.tv_sec < 0) return 0;
  std::uint64_t whole = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(ts.tv_sec), per_second, &whole)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return whole + static_cast<std::uint64_t>(ts.tv_nsec) / nanos_per_unit;
}

timespec now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

}  // namespace

std::uint64_t unix_time_nanos() { return scaled(now(), 1'000'000'000, 1); }

std::uint64_t unix_time_millis() { return scaled(now(), 1'000, 1'000'000); }

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace torvane::sys
