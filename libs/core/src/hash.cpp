#include "torvane/core/hash.hpp"

namespace torvane::core {

std::string ContentHasher::finish_hex() const {
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&state_, digest, BLAKE3_OUT_LEN);
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text(2 * BLAKE3_OUT_LEN, '0');
  for (std::size_t i = 0; i < BLAKE3_OUT_LEN; ++i) {
    text[2 * i] = DIGITS[digest[i] >> 4];
    text[2 * i + 1] = DIGITS[digest[i] & 0xf];
  }
  return text;
}

std::string blake3_hex(std::span<const std::byte> bytes) {
  ContentHasher hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

}  // namespace torvane::core
