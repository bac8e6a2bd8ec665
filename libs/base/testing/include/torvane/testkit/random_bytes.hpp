#pragma once
// For tests and benchmarks: bytes that look random and are the same for the
// same seed on every run and machine.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace torvane::testkit {

// xorshift64, eight little-endian bytes per step.
inline std::vector<std::byte> pseudo_random(std::size_t length, std::uint64_t seed) {
  std::vector<std::byte> bytes(length + 8);
  for (std::size_t at = 0; at < length; at += 8) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    std::memcpy(bytes.data() + at, &seed, 8);
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace torvane::testkit
