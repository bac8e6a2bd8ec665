#pragma once
// An open file: one descriptor, always opened with O_CLOEXEC so that launched
// programs never inherit it. Closing happens when the owner is dropped; call
// close() where a failure to close must be seen (after writing).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <sys/types.h>

#include "torvane/sys/error.hpp"

namespace torvane::sys {

// Modes a new file asks for; the process umask is applied by the kernel.
inline constexpr mode_t MODE_REGULAR = 0644;
inline constexpr mode_t MODE_EXECUTABLE = 0755;

enum class OpenMode {
  Read,            // read only; the file must exist
  ReadWrite,       // read and write; the file must exist
  CreateTruncate,  // write; created when missing, emptied when present
  CreateKeep,      // read and write; created when missing, content kept
  CreateNew,       // write; created, failing (EEXIST) when anything is at the path
};

enum class FileKind { Regular, Folder, Symlink, Other };

struct FileStatus {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  mode_t mode = 0;  // the permission bits (07777)
  std::uint64_t allocated = 0;  // the bytes it takes on its volume (st_blocks of 512 bytes)

  bool is_folder() const { return kind == FileKind::Folder; }
  bool is_symlink() const { return kind == FileKind::Symlink; }
  bool is_regular() const { return kind == FileKind::Regular; }
};

class File {
 public:
  // Opening for writing (every mode but Read) is a "create" crash point.
  static SysResult<File> open(const std::filesystem::path& path, OpenMode mode, mode_t create_mode = MODE_REGULAR);

  // Takes ownership of an open descriptor.
  static File adopt(int fd, std::filesystem::path path) { return File(fd, std::move(path)); }

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  SysResult<FileStatus> status() const;
  // Reads up to buffer.size() bytes at `offset`, retrying interrupted and
  // partial reads; fewer bytes than asked means the file ended first.
  SysResult<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) const;
  // Reads from the current position until the buffer is full or the file ends.
  SysResult<std::size_t> read(std::span<std::byte> buffer) const;
  // Writes every byte at the current position, retrying interrupted and partial writes.
  SysResult<void> write_all(std::span<const std::byte> bytes);
  SysResult<void> write_all(std::string_view bytes);
  // Writes every byte at `offset` (pwrite), whatever the file position, which
  // stays where it was. A "write" crash point.
  SysResult<void> write_all_at(std::uint64_t offset, std::span<const std::byte> bytes);
  // Cuts or extends the file to `size` bytes (ftruncate). A "write" crash point.
  SysResult<void> truncate(std::uint64_t size);
  // fsync: the content and metadata reach the disk.
  SysResult<void> sync();
  // Starts writing what was written so far to the disk and returns without
  // waiting for it (sync_file_range), so that a later flush finds it written
  // or on its way. Only a flush makes bytes durable.
  SysResult<void> start_writeback();
  // Sets the permission bits less the process umask.
  SysResult<void> set_mode(mode_t mode);
  // Closes now and reports a failure; the file is closed afterwards in any case.
  SysResult<void> close();

 private:
  File(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace torvane::sys
