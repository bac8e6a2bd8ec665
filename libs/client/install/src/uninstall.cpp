#include "torvane/client/install/uninstall.hpp"

#include <fmt/format.h>

#include <optional>

#include "torvane/client/install/apply.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/core/validate.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client {

namespace {

// manifest.json is read back from the disk, so every path is checked before
// any of them drives a delete.
Result<void, ClientError> check_manifest_paths(const core::Manifest& manifest) {
  for (const core::FileEntry& file : manifest.files) {
    if (!core::is_safe_path(file.path)) return fail(ClientError::integrity(fmt::format("unsafe path {}", file.path)));
  }
  return {};
}

// A link among the folders of a manifest path leads out of the install
// folder: whatever lies behind it is not the game's to delete.
bool passes_through_link(const std::filesystem::path& root, std::string_view manifest_path) {
  std::filesystem::path at = root;
  for (auto slash = manifest_path.find('/'); slash != std::string_view::npos; slash = manifest_path.find('/')) {
    at /= manifest_path.substr(0, slash);
    manifest_path.remove_prefix(slash + 1);
    auto found = sys::path_status(at, sys::FollowLinks::No);
    if (!found) return false;  // nothing further down exists either
    if (found->is_symlink()) return true;
  }
  return false;
}

Result<void, ClientError> remove_manifest_files(const GameDirs& dirs, const core::Manifest& manifest) {
  for (const core::FileEntry& file : manifest.files) {
    if (passes_through_link(dirs.install, file.path)) continue;
    TORVANE_TRY_VOID(remove_path(join_manifest_path(dirs.install, file.path)));
    prune_empty_dirs(dirs.install, file.path);
  }
  return {};
}

// Everything that happens under the game's lock.
Result<void, ClientError> clear_install_folder(const GameDirs& dirs, ExtraFiles extras, const InstallLock& held) {
  TORVANE_TRY(const std::optional<core::Manifest> installed, load_manifest_json(dirs, held));
  if (installed) {
    TORVANE_TRY_VOID(check_manifest_paths(*installed));
    TORVANE_TRY_VOID(remove_manifest_files(dirs, *installed));
  }
  if (extras == ExtraFiles::Delete) return remove_path(dirs.install);
  // Still holding files the game does not own, or already gone: it stays as it is.
  (void)sys::remove_empty_folder(dirs.install);
  return {};
}

}  // namespace

Result<void, ClientError> uninstall_task(GameDirs dirs, ExtraFiles extras) {
  TORVANE_TRY(InstallLock lock, lock_game_state(dirs));
  auto cleared = clear_install_folder(dirs, extras, lock);
  // The lock file lies in the state folder, which goes next.
  lock.release();
  if (!cleared) return cleared;
  TORVANE_TRY_VOID(remove_path(dirs.downloading));
  return remove_path(dirs.state);
}

}  // namespace torvane::client
