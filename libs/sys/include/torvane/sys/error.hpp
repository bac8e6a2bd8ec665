#pragma once
// The error of the Linux layer: the system's error code together with the
// operation that failed and the path it was given. Upper layers turn it into
// their own errors (an `Io` failure, a cause in a chain); its display text is
// the system's own ("No such file or directory"), the context is kept apart
// for diagnostics.

#include <filesystem>
#include <string>
#include <system_error>

#include "torvane/base/result.hpp"

namespace torvane::sys {

class SysError {
 public:
  SysError(std::error_code code, std::string operation, std::filesystem::path path = {})
      : code_(code), operation_(std::move(operation)), path_(std::move(path)) {}

  // The current errno, for the operation just attempted on `path`.
  static SysError from_errno(std::string operation, std::filesystem::path path = {});
  static SysError from_errc(std::errc code, std::string operation, std::filesystem::path path = {});

  const std::error_code& code() const { return code_; }
  // The short name of the failed operation ("open", "rename", "mmap", ...).
  const std::string& operation() const { return operation_; }
  const std::filesystem::path& path() const { return path_; }

  // ENOENT or ENOTDIR: nothing is at the path.
  bool not_found() const;
  // Another holder has the lock (see lock.hpp).
  bool busy() const;

  std::string to_string() const;  // the system's text
  std::string describe() const;   // "rename /a/b: No such file or directory"

  friend bool operator==(const SysError&, const SysError&) = default;

 private:
  std::error_code code_;
  std::string operation_;
  std::filesystem::path path_;
};

template <class T>
using SysResult = Result<T, SysError>;

// The one "not found" rule of the install engine: ENOENT or ENOTDIR.
bool is_not_found(std::error_code code);

}  // namespace torvane::sys
