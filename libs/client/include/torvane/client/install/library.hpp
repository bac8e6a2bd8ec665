#pragma once
// A library folder's own record, library.json, and the library id.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"

namespace torvane::client {

struct LibraryFile {
  std::uint32_t format = 1;  // 0 and 1 are read; 2 and above belong to a newer launcher
  std::string id;            // 16 lower-case hexadecimal characters, never changed

  friend bool operator==(const LibraryFile&, const LibraryFile&) = default;
};

// Where a game lives: the library folder and its id.
struct LibraryLocation {
  std::filesystem::path root;
  std::string id;

  friend bool operator==(const LibraryLocation&, const LibraryLocation&) = default;
};

// The four-line form, without a final line feed.
std::string library_file_json(const LibraryFile& file);
// The record in the file at `path` (library_json of a folder).
Result<std::optional<LibraryFile>, ClientError> load_library_json(const std::filesystem::path& path);
// None when the folder has no library.json; Integrity "{} was made by a newer Torvane" for format 2 and up.
Result<std::optional<LibraryLocation>, ClientError> read_library_file(const std::filesystem::path& folder);
// The folder's library, made when it has none: the folder with its missing
// parents, then library.json with format 1 and a new id. The making holds a
// waiting lock on the folder, so that two launchers (or threads) making the
// same library at once keep one record; an existing record is never
// rewritten. Failures: those of read_library_file, Io for the folder or the
// write.
Result<LibraryLocation, ClientError> prepare_library(const std::filesystem::path& root);
// The first 16 hex digits of BLAKE3 over "<folder>|<unix nanoseconds>|<process id>".
std::string new_library_id(const std::filesystem::path& folder);

}  // namespace torvane::client
