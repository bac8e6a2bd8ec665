#include "torvane/client/install/stage.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "file_work.hpp"
#include "game_job_stage.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/core/validate.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client {

std::optional<PrivateBuildScope> private_build_scope(const ChannelPointer& pointer) {
  if (!pointer.is_private) return std::nullopt;
  return PrivateBuildScope{pointer.game, pointer.version};
}

namespace {

// What the downloading folder says. A staged update of another manifest is
// discarded here, but its apply may have begun before an earlier process
// ended, and until manifest.json changes nothing else tells how far it got.
// The files themselves do: a rebuilt file no longer in the staging folder was
// moved into place, and a file to remove that is gone was removed. Those
// paths are `touched`: they may hold the discarded build. A chmod may have
// run on the `chmodded` ones. Everything else still holds what manifest.json
// says.
struct StagedLook {
  bool done = false;  // this very manifest is staged: the download is finished
  std::set<std::string> touched;
  std::set<std::string> chmodded;
};

bool exists_in(const std::filesystem::path& root, const std::string& path) {
  return static_cast<bool>(sys::path_status(join_manifest_path(root, path), sys::FollowLinks::No));
}

Result<StagedLook, ClientError> look_at_staged_update(const GameDirs& dirs, const core::Manifest& manifest,
                                                     const InstallLock& held) {
  TORVANE_TRY(const std::optional<StagedUpdate> staged, read_staged_update(dirs, held));
  if (!staged) return StagedLook{};
  if (staged->manifest == manifest) return StagedLook{true, {}, {}};
  StagedLook look;
  // The apply refuses a record with an unsafe path before it touches anything.
  const bool safe = std::all_of(staged->build.begin(), staged->build.end(), core::is_safe_path) &&
                    std::all_of(staged->chmod.begin(), staged->chmod.end(), core::is_safe_path) &&
                    std::all_of(staged->remove.begin(), staged->remove.end(), core::is_safe_path);
  if (safe) {
    const std::filesystem::path staging = dirs.staging();
    for (const std::string& path : staged->build) {
      if (!exists_in(staging, path)) look.touched.insert(path);
    }
    for (const std::string& path : staged->remove) {
      if (!exists_in(dirs.install, path)) look.touched.insert(path);
    }
    look.chmodded.insert(staged->chmod.begin(), staged->chmod.end());
  }
  TORVANE_TRY_VOID(remove_path(dirs.downloading));
  return look;
}

// The installed manifest is trusted only where a discarded staged update did
// not reach: touched paths that the new build has are rebuilt, the others
// removed, whatever is there now; chmodded paths get the new build's mode.
InstallPlan plan_around(std::optional<core::Manifest> installed, const std::vector<core::FileEntry>& files,
                        const StagedLook& look) {
  if (installed) {
    std::erase_if(installed->files, [&](const core::FileEntry& file) { return look.touched.count(file.path) > 0; });
  }
  InstallPlan plan = plan_update(installed, files);
  std::set<std::string> planned;
  for (const core::FileEntry& file : plan.rebuild) planned.insert(file.path);
  for (const core::FileEntry& file : plan.chmod) planned.insert(file.path);
  std::set<std::string> kept;
  for (const core::FileEntry& file : files) {
    kept.insert(file.path);
    if (look.chmodded.count(file.path) > 0 && planned.count(file.path) == 0) plan.chmod.push_back(file);
  }
  for (const std::string& path : look.touched) {
    if (kept.count(path) == 0) plan.remove.push_back(path);
  }
  return plan;
}

}  // namespace

asio::awaitable<Result<void, ClientError>> stage_update(GameJob job, core::Manifest manifest,
                                                        std::optional<PrivateBuildScope> scope,
                                                        std::optional<InstallLock> held) {
  if (auto valid = core::validate_manifest(manifest); !valid) co_return fail(ClientError(std::move(valid).error()));
  // Released on every way out, when the frame goes.
  if (!held) {
    TORVANE_CO_TRY(InstallLock taken, lock_game_state(job.dirs));
    held.emplace(std::move(taken));
  }
  InstallLock lock = std::move(*held);

  // It may remove a whole downloading folder: file work, for the blocking pool.
  // The manifest and the lock outlive the wait, which always runs to its end.
  auto looking = [dirs = job.dirs, staged = &manifest, locked = &lock] {
    return look_at_staged_update(dirs, *staged, *locked);
  };
  TORVANE_CO_TRY(const StagedLook look,
                 co_await detail::file_work(job.blocking, std::move(looking), "stage task panicked"));
  if (look.done) co_return Result<void, ClientError>();
  // Read again now that no other process can change it.
  TORVANE_CO_TRY(std::optional<core::Manifest> installed, load_manifest_json(job.dirs, lock));
  // A game folder that is gone holds none of the installed build: it is installed anew.
  if (installed && !sys::path_status(job.dirs.install)) installed.reset();
  if (look.touched.empty() && look.chmodded.empty() && installed && *installed == manifest) {
    co_return Result<void, ClientError>();
  }

  InstallPlan plan = plan_around(std::move(installed), manifest.files, look);
  // Named, not a temporary: g++ 12 destroys a temporary inside a co_await expression twice.
  StageJob stage = detail::stage_job_of(job, std::move(plan), std::move(manifest), std::move(scope));
  auto built = co_await build_update(std::move(stage));
  lock.release();
  co_return built;
}

}  // namespace torvane::client
