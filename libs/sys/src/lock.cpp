#include "torvane/sys/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "status.hpp"
#include "torvane/sys/crash_hook.hpp"

namespace torvane::sys {

namespace {

// How often to start over when the lock file was removed or replaced between
// opening and locking; a holder that keeps replacing it counts as busy.
constexpr int ATTEMPTS = 8;

enum class Attempt { Locked, Busy, Replaced };

SysResult<Attempt> try_lock(const File& file) {
  if (detail::retry_eintr([&] { return ::flock(file.fd(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) return Attempt::Busy;
    return fail(SysError::from_errno("lock", file.path()));
  }
  // The lock is on the open file; it guards the game only while the path still names that file.
  struct stat held {};
  struct stat named {};
  if (::fstat(file.fd(), &held) != 0) return fail(SysError::from_errno("stat", file.path()));
  if (::stat(file.path().c_str(), &named) != 0) {
    if (errno == ENOENT) return Attempt::Replaced;
    return fail(SysError::from_errno("stat", file.path()));
  }
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return Attempt::Replaced;
  return Attempt::Locked;
}

}  // namespace

SysResult<FileLock> lock_file(const std::filesystem::path& path) {
  crash_point(CrashOp::Lock);
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    int fd = detail::retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, MODE_REGULAR); });
    if (fd < 0) return fail(SysError::from_errno("open", path));
    File file = File::adopt(fd, path);
    TORVANE_TRY(Attempt outcome, try_lock(file));
    if (outcome == Attempt::Locked) return FileLock(std::move(file));
    if (outcome == Attempt::Busy) break;
  }
  return fail(SysError::from_errc(std::errc::operation_would_block, "lock", path));
}

SysResult<FileLock> lock_folder_waiting(const std::filesystem::path& folder) {
  int fd = detail::retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return fail(SysError::from_errno("open", folder));
  File file = File::adopt(fd, folder);
  if (detail::retry_eintr([&] { return ::flock(file.fd(), LOCK_EX); }) != 0) {
    return fail(SysError::from_errno("lock", folder));
  }
  return FileLock(std::move(file));
}

}  // namespace torvane::sys
