#pragma once
// What every answer body shares: the error body, and members written in the
// players' API's key order.

#include <cstdint>
#include <string>
#include <string_view>

#include "torvane/json/writer.hpp"

namespace torvane::catalogue_server {

// {"error": error}
std::string error_body(std::string_view error);

inline void write_member(json::Writer& out, std::string_view key, std::string_view text) {
  out.key(key);
  out.string(text);
}

inline void write_member(json::Writer& out, std::string_view key, std::uint64_t number) {
  out.key(key);
  out.u64(number);
}

inline void write_flag(json::Writer& out, std::string_view key, bool value) {
  out.key(key);
  out.boolean(value);
}

}  // namespace torvane::catalogue_server
