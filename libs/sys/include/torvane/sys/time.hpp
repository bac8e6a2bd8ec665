#pragma once
// The precise system clock (clock_gettime(CLOCK_REALTIME)) and the process id.
// A clock that stands before 1970 reads 0.

#include <cstdint>

namespace torvane::sys {

std::uint64_t unix_time_nanos();
std::uint64_t unix_time_millis();
std::uint32_t process_id();

}  // namespace torvane::sys
