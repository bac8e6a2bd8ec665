#include "torvane/client/remote/throttle.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace torvane::client {
namespace {

// The transfer time of `bytes` at `rate`, in floating point and rounded to
// the nanosecond. Bodies are bounded far below the point where this could
// leave the range of the clock; the clamp only keeps arithmetic defined.
std::chrono::nanoseconds transfer_time(std::uint64_t bytes, std::uint64_t rate) {
  double nanos = std::round(static_cast<double>(bytes) / static_cast<double>(rate) * 1e9);
  constexpr double LIMIT = 1e18;  // about 31 years
  if (nanos > LIMIT) nanos = LIMIT;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

}  // namespace

Throttle::Throttle(std::uint64_t bytes_per_second, Clock::time_point now)
    : bytes_per_second_(bytes_per_second == 0 ? 1 : bytes_per_second), next_free_(now) {}

Throttle::Clock::time_point Throttle::book(Clock::time_point now, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  auto start = now > next_free_ ? now : next_free_;
  next_free_ = start + transfer_time(bytes, bytes_per_second_);
  return next_free_;
}

Throttle::Clock::time_point Throttle::next_free() const {
  std::lock_guard lock(mutex_);
  return next_free_;
}

std::optional<std::uint64_t> parse_throttle_rate(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view text = *value;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr auto LARGEST = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t rate = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (rate > (LARGEST - digit) / 10) return std::nullopt;
    rate = rate * 10 + digit;
  }
  if (rate == 0) return std::nullopt;
  return rate;
}

std::optional<std::uint64_t> throttle_rate_from_environment() {
  const char* value = std::getenv("TORVANE_THROTTLE_BPS");
  if (value == nullptr) return std::nullopt;
  return parse_throttle_rate(std::string_view(value));
}

}  // namespace torvane::client
