#include "torvane/sys/app_data.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "status.hpp"
#include "torvane/sys/crash_hook.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::sys {
namespace {

// An environment variable that holds an absolute path; unset, empty and relative count as absent.
std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_from_env("HOME")) return home;
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> app_data_folder() {
  std::filesystem::path base;
  if (auto data_home = absolute_from_env("XDG_DATA_HOME")) {
    base = *data_home;
  } else if (auto home = home_folder()) {
    base = *home / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / APP_ID;
}

SysResult<void> create_private_folder(const std::filesystem::path& folder) {
  TORVANE_TRY_VOID(create_folders(folder));
  crash_point(CrashOp::Chmod);
  // Exactly 0700 whatever the umask: the owner must keep the right to write.
  int fd = detail::retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return fail(SysError::from_errno("open", folder));
  int rc = ::fchmod(fd, PRIVATE_FOLDER_MODE);
  auto error = rc != 0 ? std::optional(SysError::from_errno("chmod", folder)) : std::nullopt;
  ::close(fd);
  if (error) return fail(std::move(*error));
  return {};
}

SysResult<void> write_private_file(const std::filesystem::path& target, std::string_view bytes) {
  // replace_extension treats a leading dot as part of the stem, as the sibling rule asks.
  std::filesystem::path sibling = target;
  sibling.replace_extension("tmp");
  return write_and_replace(sibling, target, bytes, PRIVATE_FILE_MODE);
}

}  // namespace torvane::sys
