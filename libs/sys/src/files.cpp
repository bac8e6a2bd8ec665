#include "torvane/sys/files.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "status.hpp"
#include "torvane/sys/crash_hook.hpp"

namespace torvane::sys {

SysResult<FileStatus> path_status(const std::filesystem::path& path, FollowLinks follow) {
  struct stat st {};
  int rc = follow == FollowLinks::Yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return fail(SysError::from_errno("stat", path));
  return detail::to_status(st);
}

bool path_exists(const std::filesystem::path& path) { return path_status(path).has_value(); }

bool is_folder(const std::filesystem::path& path) {
  auto st = path_status(path);
  return st && st->is_folder();
}

SysResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  CrashScope scope(CrashOp::Rename);
  scope.before_replace(to);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(SysError::from_errno("rename", from));
  scope.renamed(from, to);
  return {};
}

SysResult<void> sync_folder(const std::filesystem::path& folder) {
  CrashScope scope(CrashOp::Fsync);
  int fd = detail::retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return fail(SysError::from_errno("open", folder));
  int rc = detail::retry_eintr([&] { return ::fsync(fd); });
  auto error = rc != 0 ? std::optional(SysError::from_errno("fsync", folder)) : std::nullopt;
  ::close(fd);
  if (error) return fail(std::move(*error));
  scope.folder_synced(folder);
  return {};
}

SysResult<void> sync_file_system(const std::filesystem::path& folder) {
  CrashScope scope(CrashOp::SyncFs);
  int fd = detail::retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return fail(SysError::from_errno("open", folder));
  struct stat st {};
  int rc = ::fstat(fd, &st);
  if (rc == 0) rc = detail::retry_eintr([&] { return ::syncfs(fd); });
  auto error = rc != 0 ? std::optional(SysError::from_errno("syncfs", folder)) : std::nullopt;
  ::close(fd);
  if (error) return fail(std::move(*error));
  scope.file_system_synced(st.st_dev);
  return {};
}

SysResult<void> write_file(const std::filesystem::path& path, std::span<const std::byte> bytes, Flush flush,
                           mode_t mode) {
  TORVANE_TRY(File file, File::open(path, OpenMode::CreateTruncate, mode));
  TORVANE_TRY_VOID(file.write_all(bytes));
  if (flush == Flush::Yes) TORVANE_TRY_VOID(file.sync());
  return file.close();
}

SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes, Flush flush, mode_t mode) {
  return write_file(path, std::as_bytes(std::span(bytes.data(), bytes.size())), flush, mode);
}

SysResult<void> write_and_replace(const std::filesystem::path& sibling, const std::filesystem::path& target,
                                  std::string_view bytes, mode_t mode) {
  TORVANE_TRY(File file, File::open(sibling, OpenMode::CreateTruncate, mode));
  // A sibling left by an earlier attempt keeps the mode it had unless told.
  TORVANE_TRY_VOID(file.set_mode(mode));
  TORVANE_TRY_VOID(file.write_all(bytes));
  TORVANE_TRY_VOID(file.sync());
  TORVANE_TRY_VOID(file.close());
  TORVANE_TRY_VOID(rename_replace(sibling, target));
  std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  return sync_folder(folder);
}

SysResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  TORVANE_TRY(File file, File::open(path, OpenMode::Read));
  TORVANE_TRY(FileStatus st, file.status());
  if (st.size > max_bytes) return fail(SysError::from_errc(std::errc::file_too_large, "read", path));
  // The length may change under us: read to the end, one byte past the limit at most.
  std::uint64_t room = std::min<std::uint64_t>(max_bytes, SIZE_MAX - 1) + 1;
  std::string out;
  std::size_t filled = 0;
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(st.size + 1, room)));
  for (;;) {
    auto buffer = std::as_writable_bytes(std::span(out.data() + filled, out.size() - filled));
    TORVANE_TRY(std::size_t n, file.read(buffer));
    filled += n;
    if (filled < out.size()) break;  // the file ended
    if (filled >= room) return fail(SysError::from_errc(std::errc::file_too_large, "read", path));
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.size() * 2, room)));
  }
  out.resize(filled);
  return out;
}

SysResult<void> create_folders(const std::filesystem::path& path) {
  std::filesystem::path folder = path;
  if (!folder.empty() && !folder.has_filename()) folder = folder.parent_path();  // "a/b/" means "a/b"
  if (folder.empty()) return {};
  if (auto st = path_status(folder)) {
    if (st->is_folder()) return {};
    return fail(SysError::from_errc(std::errc::file_exists, "mkdir", folder));
  }
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    TORVANE_TRY_VOID(create_folders(folder.parent_path()));
  }
  crash_point(CrashOp::Mkdir);
  if (::mkdir(folder.c_str(), 0777) != 0) {
    // Another thread or process may have made it meanwhile.
    if (errno == EEXIST && is_folder(folder)) return {};
    return fail(SysError::from_errno("mkdir", folder));
  }
  return {};
}

SysResult<void> create_folders_below(const std::filesystem::path& root, const std::filesystem::path& path) {
  TORVANE_TRY(FileStatus st, path_status(root));
  if (!st.is_folder()) return fail(SysError::from_errc(std::errc::not_a_directory, "mkdir", root));
  std::filesystem::path folder = root;
  for (const auto& part : path.lexically_relative(root)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return fail(SysError::from_errc(std::errc::invalid_argument, "mkdir", path));
    folder /= part;
    if (auto here = path_status(folder)) {
      if (here->is_folder()) continue;
      return fail(SysError::from_errc(std::errc::file_exists, "mkdir", folder));
    }
    crash_point(CrashOp::Mkdir);
    // Without its parent (the root gone meanwhile) this fails, never making the parent again.
    if (::mkdir(folder.c_str(), 0777) != 0) {
      if (errno == EEXIST && is_folder(folder)) continue;
      return fail(SysError::from_errno("mkdir", folder));
    }
  }
  return {};
}

SysResult<void> set_mode(const std::filesystem::path& path, mode_t mode) {
  crash_point(CrashOp::Chmod);
  // Never through a link: a link in a game's folder must not change a file elsewhere.
  if (::fchmodat(AT_FDCWD, path.c_str(), mode & ~process_umask() & 07777, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(SysError::from_errno("chmod", path));
  }
  return {};
}

namespace {

// umask(2) can only be read by setting it, which races with files created on
// other threads; /proc tells it without changing it.
std::optional<mode_t> umask_from_proc() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) return std::nullopt;
  char line[256];
  std::optional<mode_t> found;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned value = 0;
    if (std::strncmp(line, "Umask:", 6) == 0 && std::sscanf(line + 6, "%o", &value) == 1) {
      found = static_cast<mode_t>(value & 0777);
      break;
    }
  }
  std::fclose(f);
  return found;
}

}  // namespace

mode_t process_umask() {
  if (auto mask = umask_from_proc()) return *mask;
  static std::mutex mutex;
  std::lock_guard guard(mutex);
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

}  // namespace torvane::sys
