#include "torvane/sys/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "status.hpp"
#include "torvane/sys/crash_hook.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::sys {

namespace {

// Writes go to the page cache in pieces of at most this much: for a larger
// write the kernel looks for folios of 2 MiB and more and compacts memory to
// find them, which costs more than the copy.
constexpr std::size_t WRITE_PIECE = std::size_t{1} << 20;

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read: return O_RDONLY;
    case OpenMode::ReadWrite: return O_RDWR;
    case OpenMode::CreateTruncate: return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::CreateKeep: return O_RDWR | O_CREAT;
    case OpenMode::CreateNew: return O_WRONLY | O_CREAT | O_EXCL;
  }
  return O_RDONLY;
}

}  // namespace

SysResult<File> File::open(const std::filesystem::path& path, OpenMode mode, mode_t create_mode) {
  int flags = open_flags(mode) | O_CLOEXEC;
  if (mode == OpenMode::Read) {
    int fd = detail::retry_eintr([&] { return ::open(path.c_str(), flags); });
    if (fd < 0) return fail(SysError::from_errno("open", path));
    return File(fd, path);
  }
  CrashScope scope(CrashOp::Create);
  // A new file holds nothing durable yet, as one emptied.
  const bool emptied = mode == OpenMode::CreateTruncate || mode == OpenMode::CreateNew;
  scope.before_open(path, emptied);
  int fd = detail::retry_eintr([&] { return ::open(path.c_str(), flags, create_mode); });
  if (fd < 0) return fail(SysError::from_errno("open", path));
  scope.opened(fd, path, emptied);
  return File(fd, path);
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

SysResult<FileStatus> File::status() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(SysError::from_errno("stat", path_));
  return detail::to_status(st);
}

SysResult<std::size_t> File::read_at(std::uint64_t offset, std::span<std::byte> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = detail::retry_eintr([&] {
      return ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    });
    if (n < 0) return fail(SysError::from_errno("read", path_));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

SysResult<std::size_t> File::read(std::span<std::byte> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t n = detail::retry_eintr([&] { return ::read(fd_, buffer.data() + done, buffer.size() - done); });
    if (n < 0) return fail(SysError::from_errno("read", path_));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

SysResult<void> File::write_all(std::span<const std::byte> bytes) {
  CrashScope scope(CrashOp::Write);
  scope.wrote(fd_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = detail::retry_eintr(
        [&] { return ::write(fd_, bytes.data() + done, std::min(bytes.size() - done, WRITE_PIECE)); });
    if (n < 0) return fail(SysError::from_errno("write", path_));
    // A write that takes nothing would loop for ever.
    if (n == 0) return fail(SysError::from_errc(std::errc::io_error, "write", path_));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

SysResult<void> File::write_all(std::string_view bytes) {
  return write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

SysResult<void> File::write_all_at(std::uint64_t offset, std::span<const std::byte> bytes) {
  CrashScope scope(CrashOp::Write);
  scope.wrote(fd_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = detail::retry_eintr([&] {
      return ::pwrite(fd_, bytes.data() + done, std::min(bytes.size() - done, WRITE_PIECE),
                      static_cast<off_t>(offset + done));
    });
    if (n < 0) return fail(SysError::from_errno("write", path_));
    if (n == 0) return fail(SysError::from_errc(std::errc::io_error, "write", path_));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

SysResult<void> File::truncate(std::uint64_t size) {
  CrashScope scope(CrashOp::Write);
  scope.wrote(fd_);
  if (detail::retry_eintr([&] { return ::ftruncate(fd_, static_cast<off_t>(size)); }) != 0) {
    return fail(SysError::from_errno("truncate", path_));
  }
  return {};
}

SysResult<void> File::sync() {
  CrashScope scope(CrashOp::Fsync);
  if (detail::retry_eintr([&] { return ::fsync(fd_); }) != 0) return fail(SysError::from_errno("fsync", path_));
  scope.synced(fd_);
  return {};
}

SysResult<void> File::start_writeback() {
  if (detail::retry_eintr([&] { return ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }) != 0) {
    return fail(SysError::from_errno("sync_file_range", path_));
  }
  return {};
}

SysResult<void> File::set_mode(mode_t mode) {
  crash_point(CrashOp::Chmod);
  if (::fchmod(fd_, mode & ~process_umask() & 07777) != 0) return fail(SysError::from_errno("chmod", path_));
  return {};
}

SysResult<void> File::close() {
  int fd = fd_;
  fd_ = -1;
  // On Linux the descriptor is gone even when close reports EINTR.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(SysError::from_errno("close", path_));
  return {};
}

}  // namespace torvane::sys
