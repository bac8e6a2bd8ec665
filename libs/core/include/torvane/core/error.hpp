#pragma once
// The content model's errors. Other layers wrap them and show their texts
// unchanged.

#include <string>
#include <variant>
#include <vector>

#include "torvane/base/error_chain.hpp"
#include "torvane/json/error.hpp"

namespace torvane::core {

// The error of the chunker and of the path texts of a build's files: a
// message naming the file and what failed ("open {path}", "non-UTF-8 path")
// with its causes. The studio publisher passes it on as its own error.
using CoreFileError = ErrorChain;

// The error of manifests, hashes, decompression and their JSON.
class CoreError {
 public:
  struct InvalidManifest {
    std::string message;
    friend bool operator==(const InvalidManifest&, const InvalidManifest&) = default;
  };
  struct HashMismatch {
    std::string expected;  // as the chunk reference names it
    std::string actual;    // of the bytes that were decoded
    friend bool operator==(const HashMismatch&, const HashMismatch&) = default;
  };
  struct Decompress {
    std::string message;  // zstd's error name, or the size message
    friend bool operator==(const Decompress&, const Decompress&) = default;
  };
  struct Json {
    ::torvane::json::Error error;  // the reader's message with its line and column
    friend bool operator==(const Json&, const Json&) = default;
  };
  using Kind = std::variant<InvalidManifest, HashMismatch, Decompress, Json>;

  explicit CoreError(Kind kind) : kind_(std::move(kind)) {}

  static CoreError invalid_manifest(std::string message) { return CoreError(InvalidManifest{std::move(message)}); }
  static CoreError hash_mismatch(std::string expected, std::string actual) {
    return CoreError(HashMismatch{std::move(expected), std::move(actual)});
  }
  static CoreError decompress(std::string message) { return CoreError(Decompress{std::move(message)}); }
  static CoreError json(::torvane::json::Error error) { return CoreError(Json{std::move(error)}); }

  const Kind& kind() const { return kind_; }
  template <class V>
  const V* as() const {
    return std::get_if<V>(&kind_);
  }

  // "invalid manifest: ...", "hash mismatch: expected ..., got ...", ...
  std::string to_string() const;
  // The errors below this one, outermost first: the JSON error for Json, else none.
  std::vector<std::string> causes() const;

  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  Kind kind_;
};

}  // namespace torvane::core
