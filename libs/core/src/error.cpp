#include "torvane/core/error.hpp"

#include <fmt/format.h>

namespace torvane::core {

namespace {

// A text in the structural form: quoted, with quotes, backslashes and
// control bytes escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string json_debug(const json::Error& error) {
  return fmt::format("Error({}, line: {}, column: {})", quoted(error.message()), error.line(), error.column());
}

}  // namespace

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

std::string CoreError::debug_string() const {
  return std::visit(
      Overloaded{
          [](const InvalidManifest& e) { return fmt::format("InvalidManifest({})", quoted(e.message)); },
          [](const HashMismatch& e) {
            return fmt::format("HashMismatch {{ expected: {}, actual: {} }}", quoted(e.expected), quoted(e.actual));
          },
          [](const Decompress& e) { return fmt::format("Decompress({})", quoted(e.message)); },
          [](const Json& e) { return fmt::format("Json({})", json_debug(e.error)); },
      },
      kind_);
}

std::vector<std::string> CoreError::causes() const {
  if (const Json* json = as<Json>()) return {json->error.to_string()};
  return {};
}

}  // namespace torvane::core
