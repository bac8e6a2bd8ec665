#pragma once
// Private: random names from the kernel's generator.

#include <cstddef>
#include <string>

#include "torvane/sys/error.hpp"

namespace torvane::sys::detail {

// `bytes` random bytes as lower-case hex digits (getrandom). Up to 256 bytes
// are never cut short once the pool is ready.
SysResult<std::string> random_hex(std::size_t bytes);

}  // namespace torvane::sys::detail
