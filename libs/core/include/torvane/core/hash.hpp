#pragma once
// Content hashes: BLAKE3 of the bytes as 64 lower-case hexadecimal digits.

#include <blake3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "torvane/base/bytes.hpp"

namespace torvane::core {

using Digest = std::array<std::uint8_t, BLAKE3_OUT_LEN>;

std::string blake3_hex(std::span<const std::byte> bytes);
std::string digest_hex(const Digest& digest);

// The same hash built up piece by piece, for bytes that arrive in parts.
class ContentHasher {
 public:
  ContentHasher() { blake3_hasher_init(&state_); }
  void update(std::span<const std::byte> bytes) { blake3_hasher_update(&state_, bytes.data(), bytes.size()); }
  Digest finish() const;
  std::string finish_hex() const { return digest_hex(finish()); }

 private:
  blake3_hasher state_;
};

inline std::string blake3_hex(std::string_view text) { return blake3_hex(as_bytes(text)); }

}  // namespace torvane::core
