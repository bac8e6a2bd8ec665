#pragma once
// Content hashes: BLAKE3 of the bytes as 64 lower-case hexadecimal digits.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace torvane::core {

std::string blake3_hex(std::span<const std::uint8_t> bytes);

inline std::string blake3_hex(std::string_view bytes) {
  return blake3_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace torvane::core
