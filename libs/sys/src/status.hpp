#pragma once
// Private: turning a struct stat into a FileStatus, and retrying calls the
// system interrupted.

#include <cerrno>
#include <sys/stat.h>

#include "torvane/sys/file.hpp"

namespace torvane::sys::detail {

inline FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISLNK(mode)) return FileKind::Symlink;
  return FileKind::Other;
}

inline FileStatus to_status(const struct stat& st) {
  return FileStatus{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size), st.st_mode & 07777,
                    static_cast<std::uint64_t>(st.st_blocks) * 512};
}

template <class Call>
auto retry_eintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace torvane::sys::detail
