#include "torvane/core/hash.hpp"

namespace torvane::core {

Digest ContentHasher::finish() const {
  Digest digest;
  blake3_hasher_finalize(&state_, digest.data(), digest.size());
  return digest;
}

std::string digest_hex(const Digest& digest) {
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
