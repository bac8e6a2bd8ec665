// Removing and listing folders. The tree removal works through descriptors
// opened with O_NOFOLLOW, so neither a link in the tree nor one swapped in
// while it runs leads it outside the tree.

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "status.hpp"
#include "torvane/sys/crash_hook.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::sys {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

FileKind kind_from_dirent(int dirfd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return FileKind::Regular;
    case DT_DIR: return FileKind::Folder;
    case DT_LNK: return FileKind::Symlink;
    case DT_UNKNOWN: {
      struct stat st {};
      if (::fstatat(dirfd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FileKind::Other;
      return detail::kind_of(st.st_mode);
    }
    default: return FileKind::Other;
  }
}

// Reads every entry of an open folder (which the handle then owns).
SysResult<std::vector<FolderEntry>> read_entries(DIR* dir, const std::filesystem::path& shown) {
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return fail(SysError::from_errno("readdir", shown));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(FolderEntry{std::string(name), kind_from_dirent(::dirfd(dir), *entry)});
  }
  return entries;
}

SysResult<DirHandle> open_folder_at(int parent, const char* name, const std::filesystem::path& shown) {
  int fd = detail::retry_eintr(
      [&] { return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) return fail(SysError::from_errno("open", shown));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    auto error = SysError::from_errno("open", shown);
    ::close(fd);
    return fail(std::move(error));
  }
  return DirHandle(dir);
}

SysResult<void> remove_contents(DIR* dir, const std::filesystem::path& shown);

// Removes the entry `name` of the open folder `parent`.
SysResult<void> remove_entry_at(int parent, const FolderEntry& entry, const std::filesystem::path& shown) {
  if (entry.kind != FileKind::Folder) {
    if (::unlinkat(parent, entry.name.c_str(), 0) == 0 || errno == ENOENT) return {};
    // A folder whose type the listing did not tell.
    if (errno != EISDIR) return fail(SysError::from_errno("remove", shown));
  }
  auto child = open_folder_at(parent, entry.name.c_str(), shown);
  if (!child) {
    const auto& code = child.error().code();
    if (code == std::errc::no_such_file_or_directory) return {};
    // Replaced by a link or a file since it was listed: remove that itself.
    if (code == std::errc::too_many_symbolic_link_levels || code == std::errc::not_a_directory) {
      if (::unlinkat(parent, entry.name.c_str(), 0) == 0 || errno == ENOENT) return {};
      return fail(SysError::from_errno("remove", shown));
    }
    return fail(std::move(child).error());
  }
  TORVANE_TRY_VOID(remove_contents(child->get(), shown));
  child->reset();
  if (::unlinkat(parent, entry.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
  return fail(SysError::from_errno("remove", shown));
}

SysResult<void> remove_contents(DIR* dir, const std::filesystem::path& shown) {
  // Listing first and removing afterwards keeps readdir off a folder that is changing.
  TORVANE_TRY(auto entries, read_entries(dir, shown));
  for (const auto& entry : entries) {
    TORVANE_TRY_VOID(remove_entry_at(::dirfd(dir), entry, shown / entry.name));
  }
  return {};
}

}  // namespace

SysResult<void> remove_empty_folder(const std::filesystem::path& path) {
  CrashScope scope(CrashOp::Remove);
  scope.before_replace(path);
  if (::rmdir(path.c_str()) != 0) return fail(SysError::from_errno("remove", path));
  scope.removed(path);
  return {};
}

SysResult<void> remove_file(const std::filesystem::path& path) {
  CrashScope scope(CrashOp::Remove);
  scope.before_replace(path);
  if (::unlink(path.c_str()) != 0) return fail(SysError::from_errno("remove", path));
  scope.removed(path);
  return {};
}

SysResult<void> remove_path(const std::filesystem::path& given) {
  CrashScope scope(CrashOp::Remove);
  // "a/b/" would resolve a link at "a/b"; the entry itself is "a/b".
  std::filesystem::path path = given;
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  std::string name = path.filename().string();
  // The system refuses to remove these only after their content would be gone.
  if (name.empty() || name == "." || name == "..") {
    return fail(SysError::from_errc(std::errc::invalid_argument, "remove", given));
  }
  auto st = path_status(path, FollowLinks::No);
  if (!st) {
    if (st.error().not_found()) return {};
    return fail(std::move(st).error());
  }
  std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  int parent_fd = detail::retry_eintr([&] { return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (parent_fd < 0) {
    auto error = SysError::from_errno("open", parent);
    if (error.not_found()) return {};
    return fail(std::move(error));
  }
  scope.before_replace(path);
  auto result = remove_entry_at(parent_fd, FolderEntry{std::move(name), st->kind}, path);
  ::close(parent_fd);
  // Even a removal that failed part-way may have taken some of the tree.
  scope.removed(path);
  return result;
}

SysResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  int fd = detail::retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return fail(SysError::from_errno("open", folder));
  DIR* raw = ::fdopendir(fd);
  if (raw == nullptr) {
    auto error = SysError::from_errno("open", folder);
    ::close(fd);
    return fail(std::move(error));
  }
  DirHandle dir(raw);
  TORVANE_TRY(auto entries, read_entries(dir.get(), folder));
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace torvane::sys
