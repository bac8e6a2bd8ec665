#pragma once
// Distinct 64-digit hashes for the large manifests of these benchmarks.

#include <cstdint>
#include <string>

namespace torvane::bench {

inline std::string hex_hash(std::uint64_t seed) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hash(64, '0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (char& c : hash) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    c = DIGITS[x & 15];
  }
  return hash;
}

}  // namespace torvane::bench
