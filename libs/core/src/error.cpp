#include "torvane/core/error.hpp"

#include <fmt/format.h>

#include "torvane/base/overloaded.hpp"

namespace torvane::core {

std::string CoreError::to_string() const {
  return std::visit(
      Overloaded{
          [](const InvalidManifest& e) { return fmt::format("invalid manifest: {}", e.message); },
          [](const HashMismatch& e) { return fmt::format("hash mismatch: expected {}, got {}", e.expected, e.actual); },
          [](const Decompress& e) { return fmt::format("decompression failed: {}", e.message); },
          [](const Json& e) { return fmt::format("json: {}", e.error.to_string()); },
      },
      kind_);
}

std::vector<std::string> CoreError::causes() const {
  if (const Json* json = as<Json>()) return {json->error.to_string()};
  return {};
}

}  // namespace torvane::core
