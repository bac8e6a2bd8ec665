#include "torvane/client/remote/throttle.hpp"

#include <gtest/gtest.h>

namespace torvane::client {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Throttle, BookingsQueueBehindEachOtherUntilTheLineIsIdle) {
  const auto t0 = Throttle::Clock::time_point{} + seconds(100);
  Throttle throttle(1000, t0);
  // Two chunks arriving together wait 1 s and 2 s.
  EXPECT_EQ(throttle.book(t0, 1000), t0 + seconds(1));
  EXPECT_EQ(throttle.book(t0, 1000), t0 + seconds(2));
  EXPECT_EQ(throttle.next_free(), t0 + seconds(2));
  // After the line has gone idle a chunk waits only for its own bytes.
  EXPECT_EQ(throttle.book(t0 + seconds(10), 500), t0 + seconds(10) + milliseconds(500));
  // Zero bytes book nothing.
  EXPECT_EQ(throttle.book(t0 + seconds(20), 0), t0 + seconds(20));
  EXPECT_EQ(throttle.next_free(), t0 + seconds(20));
}

TEST(Throttle, FractionalTimesKeepNanosecondPrecision) {
  const auto t0 = Throttle::Clock::time_point{};
  Throttle throttle(3, t0);
  EXPECT_EQ(throttle.book(t0, 1), t0 + std::chrono::nanoseconds(333'333'333));
}

TEST(ThrottleRate, OnlyAPositiveWholeDecimalNumberTurnsItOn) {
  struct Case {
    std::optional<std::string_view> in;
    std::optional<std::uint64_t> out;
  };
  const Case cases[] = {
      {"1000", 1000},
      {"+1000", 1000},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"0", std::nullopt},
      {"+0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {" 1000", std::nullopt},
      {"1000 ", std::nullopt},
      {"1e3", std::nullopt},
      {"1_000", std::nullopt},
      {"1,000", std::nullopt},
      {"10.5", std::nullopt},
      {"++1", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_throttle_rate(c.in), c.out) << c.in.value_or("<unset>");
}

}  // namespace
}  // namespace torvane::client
