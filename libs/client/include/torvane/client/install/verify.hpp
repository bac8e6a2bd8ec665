#pragma once
// Checking an installed game against a manifest: every file of the manifest
// is hashed on the data-parallel pool and compared, and the files in the
// install folder that the manifest does not name are listed. Only findings
// come out of here; what to rebuild and what to tell the user is the
// repair's business.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/progress.hpp"
#include "torvane/core/manifest.hpp"
#include "torvane/runtime/cancel_flag.hpp"

namespace torvane::client {

// A file's progress is reported once per piece of this size (and once for
// its last, shorter piece), however it is read.
inline constexpr std::uint64_t VERIFY_PIECE_BYTES = 8ull * 1024 * 1024;

struct VerifyOutcome {
  std::vector<std::string> failed;  // manifest paths: missing, other size or other hash
  std::vector<std::string> extras;  // "/"-joined paths the manifest does not name
  // Manifest paths whose bytes are right but whose owner execute bit is not
  // what the entry's `executable` says: a game that lost it cannot start.
  std::vector<std::string> wrong_mode;
  friend bool operator==(const VerifyOutcome&, const VerifyOutcome&) = default;
};

// What the check of one file found.
enum class FileCheck { Good, Failed, WrongMode };

// The blocking-pool job of a verification. Every list comes out sorted by
// bytes. A missing, short or changed file is a finding, never an error; the
// errors are Cancelled (a file that starts after the flag was set) and Io (a
// file or folder that is there but cannot be read).
Result<VerifyOutcome, ClientError> verify_task(std::filesystem::path install, core::Manifest manifest,
                                               ProgressSink sink, runtime::CancelFlag cancel);

// Checks every file in parallel and gives what it found of each, in manifest
// order. Call it from a blocking-pool thread. `total` is the Verifying total
// its reports carry.
Result<std::vector<FileCheck>, ClientError> hash_files_in_parallel(
    const std::filesystem::path& install, const std::vector<core::FileEntry>& files, std::uint64_t total,
    const ProgressSink& sink, const runtime::CancelFlag& cancel);

// The files below `install` that `files` does not name, sorted by bytes.
// Folders are walked, never listed; links are listed, never followed. A
// missing install folder has none.
Result<std::vector<std::string>, ClientError> scan_extra_files(const std::filesystem::path& install,
                                                               const std::vector<core::FileEntry>& files);

// The extra files against the installed manifest.json; without one, or with
// a damaged one (left in place), every file in the install folder is extra.
Result<std::vector<std::string>, ClientError> find_extra_files(const GameDirs& dirs);

}  // namespace torvane::client
