#pragma once
// Reading one of the small state files whole: missing is none, any other
// read failure Io, and a parse failure Json.

#include <filesystem>
#include <optional>
#include <string>

#include "torvane/client/error.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client::detail {

// Far above any real state file; a larger one is refused rather than read.
inline constexpr std::uint64_t STATE_FILE_LIMIT = 1ull << 30;

inline Result<std::optional<std::string>, ClientError> read_state_file(const std::filesystem::path& path) {
  auto bytes = sys::read_file(path, STATE_FILE_LIMIT);
  if (!bytes) {
    if (bytes.error().not_found()) return std::optional<std::string>();
    return fail(std::move(bytes).error());
  }
  return std::optional<std::string>(std::move(*bytes));
}

// `parse` turns the document into a Result<T, json::Error>.
template <class T, class Parse>
Result<std::optional<T>, ClientError> read_record_file(const std::filesystem::path& path, Parse parse) {
  TORVANE_TRY(std::optional<std::string> document, read_state_file(path));
  if (!document) return std::optional<T>();
  auto record = parse(*document);
  if (!record) return fail(ClientError(std::move(record).error()));
  return std::optional<T>(std::move(*record));
}

}  // namespace torvane::client::detail
