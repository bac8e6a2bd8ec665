#include "random_hex.hpp"

#include <sys/random.h>

#include <vector>

#include "status.hpp"

namespace torvane::sys::detail {

SysResult<std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  const ssize_t got = retry_eintr([&] { return ::getrandom(random.data(), random.size(), 0); });
  if (got < 0) return fail(SysError::from_errno("getrandom"));
  if (static_cast<std::size_t>(got) != bytes) return fail(SysError::from_errc(std::errc::io_error, "getrandom"));
  constexpr const char* DIGITS = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes);
  for (unsigned char byte : random) {
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 0x0F];
  }
  return text;
}

}  // namespace torvane::sys::detail
