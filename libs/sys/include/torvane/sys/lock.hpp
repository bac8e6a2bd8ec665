#pragma once
// The exclusive, non-waiting lock on a whole file: flock(LOCK_EX | LOCK_NB) on
// a descriptor of its own. Such a lock belongs to the open file, so two
// holders in one process exclude each other as two processes do, and the
// descriptor is O_CLOEXEC so that a launched program never keeps the lock
// alive. The system ends the lock when the process dies.

#include <filesystem>

#include "torvane/sys/error.hpp"
#include "torvane/sys/file.hpp"

namespace torvane::sys {

class FileLock {
 public:
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  const std::filesystem::path& path() const { return file_.path(); }
  // Releasing closes the file, which ends the lock. Dropping the lock does the same.
  void release() { file_ = File(); }
  bool held() const { return file_.is_open(); }

 private:
  friend SysResult<FileLock> lock_file(const std::filesystem::path& path);
  friend SysResult<FileLock> lock_folder_waiting(const std::filesystem::path& folder);
  explicit FileLock(File file) : file_(std::move(file)) {}
  File file_;
};

// Opens the file at `path` (created when missing, never truncated; its folder
// must exist) and locks it without waiting. Another holder makes it fail with
// busy() (EWOULDBLOCK). A "lock" crash point. Nothing is ever written into the
// file and it stays in place after the lock ends.
SysResult<FileLock> lock_file(const std::filesystem::path& path);

// Locks the folder itself, waiting for another holder to let go: for the
// short work of making a file in it that two processes might both make
// (a library's record). Nothing in the folder is created.
SysResult<FileLock> lock_folder_waiting(const std::filesystem::path& folder);

}  // namespace torvane::sys
