#pragma once
// The small file operations every part of the install engine uses. All of
// them go through libs/sys, so crash tests can stop a job at any of them.

#include <filesystem>
#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/sys/error.hpp"
#include "torvane/sys/lock.hpp"
#include "torvane/sys/space.hpp"

namespace torvane::client {

// Replaces the file so that a reader sees the old content or the new one:
// written to a sibling whose extension becomes "tmp" (install.json goes
// through install.tmp), flushed, renamed over the target, and the folder
// flushed. Once the rename is done the write has succeeded. On failure the
// sibling stays and the target keeps its old content.
Result<void, ClientError> write_atomic(const std::filesystem::path& path, std::string_view bytes);
std::filesystem::path atomic_sibling(const std::filesystem::path& path);

// Removes a folder with its content, or a file; never follows a link. A
// missing path counts as removed.
Result<void, ClientError> remove_path(const std::filesystem::path& path);

using VolumeSpace = sys::VolumeSpace;
sys::SysResult<VolumeSpace> free_disk_space(const std::filesystem::path& path);

// The exclusive lock on a game's `lock` file. Dropping it closes the file,
// which ends the lock; the file itself stays.
class InstallLock {
 public:
  explicit InstallLock(sys::FileLock lock) : lock_(std::move(lock)) {}
  InstallLock(InstallLock&&) noexcept = default;
  InstallLock& operator=(InstallLock&&) noexcept = default;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  void release() { lock_.release(); }

 private:
  sys::FileLock lock_;
};

// The lock file in the game's state folder (made when missing). Never waits:
// another holder, in this process or another, gives Busy with the state
// folder's last component (the game's slug).
Result<InstallLock, ClientError> lock_game_state(const GameDirs& dirs);

}  // namespace torvane::client
