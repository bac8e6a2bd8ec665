#pragma once
// Bytes are spans of std::byte everywhere data is handled as data (chunks,
// mappings, file reads and writes); texts that carry the same bytes (a
// downloaded body, a test's file content) are viewed as such, never copied.

#include <cstddef>
#include <span>
#include <string_view>

namespace torvane {

inline std::span<const std::byte> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

inline std::string_view as_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace torvane
