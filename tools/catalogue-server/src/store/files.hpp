#pragma once
// Whole-file reads and replacing writes of the data folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "torvane/base/result.hpp"

namespace torvane::catalogue_server {

Result<std::string, std::string> read_whole_file(const std::filesystem::path& path);
// Writes a sibling and renames it over the target, so readers never see half a file.
Result<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// Lower-case hex.
std::string sha256_hex(std::string_view bytes);

// An exclusive lock on a file (made when missing), waited for: every process
// that changes a data folder takes the same one. Released when dropped.
class FileLock {
 public:
  static Result<FileLock, std::string> take(const std::filesystem::path& path);
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace torvane::catalogue_server
