#include "torvane/client/install/apply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <vector>

#include "hash_read.hpp"
#include "reusable_buffer.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/sys/file.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/core/validate.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client {


namespace {

// staged.json is read back from the disk, so its paths are checked before
// they drive a delete or a rename.
Result<void, ClientError> check_staged_paths(const StagedUpdate& staged) {
  for (const auto* list : {&staged.build, &staged.chmod, &staged.remove}) {
    for (const std::string& path : *list) {
      if (!core::is_safe_path(path)) return fail(ClientError::integrity(fmt::format("unsafe path {}", path)));
    }
  }
  return {};
}

// A link in the middle of a manifest path would carry a delete or a move out
// of the install folder. Returns the first such link, if any.
std::optional<std::filesystem::path> linked_ancestor(const std::filesystem::path& root, std::string_view manifest_path) {
  std::filesystem::path at = root;
  for (std::size_t slash = manifest_path.find('/'); slash != std::string_view::npos;
       slash = manifest_path.find('/')) {
    at /= manifest_path.substr(0, slash);
    manifest_path.remove_prefix(slash + 1);
    auto found = sys::path_status(at, sys::FollowLinks::No);
    if (!found) return std::nullopt;  // nothing further down exists either
    if (found->is_symlink()) return at;
  }
  return std::nullopt;
}

bool lies_below(const std::filesystem::path& folder, const std::filesystem::path& root) {
  auto [root_end, folder_at] = std::mismatch(root.begin(), root.end(), folder.begin(), folder.end());
  return root_end == root.end() && folder_at != folder.end();
}

Result<void, ClientError> move_whole_folder(const GameDirs& dirs, const std::filesystem::path& staging) {
  TORVANE_TRY_VOID(sys::create_folders(dirs.install.parent_path()));
  TORVANE_TRY_VOID(sys::rename_replace(staging, dirs.install));
  return {};
}

Result<void, ClientError> remove_one(const GameDirs& dirs, const std::string& path) {
  // Through a link the path is not inside the install folder: there is nothing of ours to delete.
  if (linked_ancestor(dirs.install, path)) return {};
  TORVANE_TRY_VOID(remove_path(join_manifest_path(dirs.install, path)));
  prune_empty_dirs(dirs.install, path);
  return {};
}

// Whether the installed file at the entry's path already is that entry: a
// plain file of its size, then of its hash.
Result<bool, ClientError> installed_is(const GameDirs& dirs, const core::FileEntry& entry) {
  if (linked_ancestor(dirs.install, entry.path)) return false;
  const std::filesystem::path path = join_manifest_path(dirs.install, entry.path);
  auto found = sys::path_status(path, sys::FollowLinks::No);
  if (!found || !found->is_regular() || found->size != entry.size) return false;
  auto file = sys::File::open(path, sys::OpenMode::Read);
  if (!file) return false;
  detail::ReusableBuffer buffer;
  core::ContentHasher hasher;
  TORVANE_TRY(const bool whole, detail::hash_file_range(*file, 0, entry.size, buffer.room(detail::HASH_READ_BYTES),
                                                        hasher));
  return whole && hasher.finish_hex() == entry.hash;
}

// For each path of `build`, whether its file is in place already, so that
// its move is skipped. A staged file that is gone counts as moved only when
// the installed file already is the staged entry (an earlier, interrupted
// apply moved it); the whole-folder move of this apply moves every staged
// file at once. Any other missing file fails the apply before it changes
// anything: recording the build would claim files that are not there. A
// missing install folder holds nothing, so then every file of the build must
// be staged.
Result<std::vector<bool>, ClientError> files_in_place(const GameDirs& dirs, const StagedUpdate& staged,
                                                      bool moving_whole, bool install_seen) {
  const std::filesystem::path staging = dirs.staging();
  std::vector<bool> in_place(staged.build.size(), false);
  std::unordered_map<std::string_view, const core::FileEntry*> entries;
  const bool no_install = !moving_whole && !install_seen;
  if (no_install) {
    std::set<std::string_view> built(staged.build.begin(), staged.build.end());
    for (const core::FileEntry& file : staged.manifest.files) {
      if (!built.contains(file.path)) return fail(ClientError::staged_file_missing(file.path));
    }
  }
  for (std::size_t i = 0; i < staged.build.size(); ++i) {
    const std::string& path = staged.build[i];
    if (sys::path_status(join_manifest_path(staging, path))) {
      in_place[i] = moving_whole;
      continue;
    }
    if (moving_whole || no_install) return fail(ClientError::staged_file_missing(path));
    if (entries.empty()) {
      for (const core::FileEntry& file : staged.manifest.files) entries.emplace(file.path, &file);
    }
    const auto entry = entries.find(path);
    if (entry == entries.end()) return fail(ClientError::staged_file_missing(path));
    TORVANE_TRY(const bool moved, installed_is(dirs, *entry->second));
    if (!moved) return fail(ClientError::staged_file_missing(path));
    in_place[i] = true;
  }
  return in_place;
}

// An install folder that was there when the apply began is moved into, never
// made again: one that went meanwhile (deleted by hand) fails the apply,
// rather than receiving only this build's changed files.
Result<void, ClientError> move_one(const GameDirs& dirs, const std::filesystem::path& staging, const std::string& path,
                                   bool install_seen) {
  const std::filesystem::path from = join_manifest_path(staging, path);
  if (auto link = linked_ancestor(dirs.install, path)) {
    TORVANE_TRY_VOID(sys::remove_file(*link));
  }
  const std::filesystem::path to = join_manifest_path(dirs.install, path);
  if (sys::is_folder(to)) TORVANE_TRY_VOID(remove_path(to));
  if (install_seen) {
    TORVANE_TRY_VOID(sys::create_folders_below(dirs.install, to.parent_path()));
  } else {
    TORVANE_TRY_VOID(sys::create_folders(to.parent_path()));
  }
  TORVANE_TRY_VOID(sys::rename_replace(from, to));
  return {};
}

Result<void, ClientError> set_executable_flags(const GameDirs& dirs, const StagedUpdate& staged) {
  for (const std::string& path : staged.chmod) {
    const auto entry = std::find_if(staged.manifest.files.begin(), staged.manifest.files.end(),
                                    [&](const core::FileEntry& file) { return file.path == path; });
    // A path the staged manifest does not list comes only from a damaged record: leave it.
    if (entry == staged.manifest.files.end()) continue;
    TORVANE_TRY_VOID(set_entry_mode(dirs.install, *entry));
  }
  return {};
}

// The folders whose entries an apply changes: the one that holds the install
// folder, and from each rebuilt or removed path's folder up to the install
// folder. An earlier, interrupted apply may have moved some of the files, so
// all of them count, not only the ones this apply moves. A move of the whole
// staging folder changes only the first two: the folders it brings along were
// flushed with their files before staged.json was written, and no earlier
// apply reached an install folder that was not there.
std::set<std::filesystem::path> changed_folders(const GameDirs& dirs, const StagedUpdate& staged, bool moving_whole) {
  std::set<std::filesystem::path> folders{dirs.install.parent_path(), dirs.install};
  if (moving_whole) return folders;
  auto add_up_to_install = [&](const std::string& path) {
    for (auto folder = join_manifest_path(dirs.install, path).parent_path(); folder != dirs.install;
         folder = folder.parent_path()) {
      if (!folders.insert(folder).second) break;  // its ancestors are in already
    }
  };
  for (const std::string& path : staged.build) add_up_to_install(path);
  for (const std::string& path : staged.remove) add_up_to_install(path);
  return folders;
}

// The moves and removals reach the disk before manifest.json says they were
// made; a folder that is gone (pruned) has nothing left to flush.
Result<void, ClientError> flush_changed_folders(const GameDirs& dirs, const StagedUpdate& staged, bool moving_whole) {
  for (const auto& folder : changed_folders(dirs, staged, moving_whole)) {
    if (auto flushed = sys::sync_folder(folder); !flushed && !flushed.error().not_found()) {
      return fail(std::move(flushed).error());
    }
  }
  return {};
}

}  // namespace

Result<void, ClientError> set_entry_mode(const std::filesystem::path& install, const core::FileEntry& entry) {
  if (linked_ancestor(install, entry.path)) return {};
  const std::filesystem::path target = join_manifest_path(install, entry.path);
  auto found = sys::path_status(target, sys::FollowLinks::No);
  if (!found || !found->is_regular()) return {};  // chmod would follow a link out of the folder
  TORVANE_TRY_VOID(sys::set_mode(target, entry.executable ? sys::MODE_EXECUTABLE : sys::MODE_REGULAR));
  return {};
}

Result<std::optional<std::string>, ClientError> apply_staged_update(const GameDirs& dirs, const InstallLock& held) {
  // Whether the install folder is there decides how the build moves in.
  const bool install_seen = static_cast<bool>(sys::path_status(dirs.install));
  TORVANE_TRY(std::optional<StagedUpdate> staged, read_staged_update(dirs, held));
  if (!staged) return std::optional<std::string>();
  TORVANE_TRY_VOID(check_staged_paths(*staged));
  const std::filesystem::path staging = dirs.staging();

  const bool moving_whole = !install_seen && staged->remove.empty() && sys::is_folder(staging);
  auto in_place = files_in_place(dirs, *staged, moving_whole, install_seen);
  if (!in_place) {
    // The staged update cannot be completed: it goes, so that the next
    // install or update stages the build again.
    if (in_place.error().is<ClientError::StagedFileMissing>()) (void)remove_path(dirs.downloading);
    return fail(std::move(in_place).error());
  }
  if (moving_whole) TORVANE_TRY_VOID(move_whole_folder(dirs, staging));
  for (const std::string& path : staged->remove) TORVANE_TRY_VOID(remove_one(dirs, path));
  for (std::size_t i = 0; i < staged->build.size(); ++i) {
    if (!(*in_place)[i]) TORVANE_TRY_VOID(move_one(dirs, staging, staged->build[i], install_seen));
  }
  TORVANE_TRY_VOID(set_executable_flags(dirs, *staged));
  TORVANE_TRY_VOID(flush_changed_folders(dirs, *staged, moving_whole));
  // Also an update that moves nothing in records no build whose folder went.
  if (install_seen) TORVANE_TRY_VOID(sys::path_status(dirs.install));

  TORVANE_TRY_VOID(write_atomic(dirs.manifest_json(), core::manifest_to_json(staged->manifest)));
  TORVANE_TRY_VOID(remove_path(dirs.downloading));
  return std::optional<std::string>(std::move(staged->manifest.version));
}

Result<GameDirs, ClientError> apply_staged_task(GameDirs dirs) {
  TORVANE_TRY(InstallLock lock, lock_game_state(dirs));
  auto applied = apply_staged_update(dirs, lock);
  lock.release();
  if (!applied) return fail(std::move(applied).error());
  return dirs;
}

void prune_empty_dirs(const std::filesystem::path& root, std::string_view manifest_path) {
  std::filesystem::path at = join_manifest_path(root, manifest_path);
  while (at.has_relative_path() && at.has_parent_path()) {
    std::filesystem::path parent = at.parent_path();
    if (parent == at || !lies_below(parent, root)) return;
    if (!sys::remove_empty_folder(parent)) return;
    at = std::move(parent);
  }
}

}  // namespace torvane::client
