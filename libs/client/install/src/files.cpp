#include "torvane/client/install/files.hpp"

#include "torvane/client/install/dirs.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client {


std::filesystem::path atomic_sibling(const std::filesystem::path& path) {
  // replace_extension treats a leading dot as part of the stem, as the rule asks.
  std::filesystem::path sibling = path;
  return sibling.replace_extension("tmp");
}

Result<void, ClientError> write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path sibling = atomic_sibling(path);
  TORVANE_TRY_VOID(sys::write_file(sibling, bytes, sys::Flush::Yes));
  TORVANE_TRY_VOID(sys::rename_replace(sibling, path));
  // The new content is in place; a folder that cannot be flushed does not undo that.
  (void)sys::sync_folder(path.parent_path());
  return {};
}

Result<void, ClientError> remove_path(const std::filesystem::path& path) {
  if (auto removed = sys::remove_path(path); !removed && !removed.error().not_found()) {
    return fail(std::move(removed).error());
  }
  return {};
}

sys::SysResult<VolumeSpace> free_disk_space(const std::filesystem::path& path) { return sys::free_space(path); }

Result<InstallLock, ClientError> lock_game_state(const GameDirs& dirs) {
  TORVANE_TRY_VOID(sys::create_folders(dirs.state));
  auto locked = sys::lock_file(dirs.lock_file());
  if (!locked) {
    if (locked.error().busy()) return fail(ClientError::busy(dirs.state.filename().string()));
    return fail(std::move(locked).error());
  }
  return InstallLock(std::move(*locked));
}

}  // namespace torvane::client
