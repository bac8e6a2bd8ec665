#include "torvane/client/install/repair.hpp"

#include <fmt/format.h>

#include <set>

#include "file_work.hpp"
#include "game_job_stage.hpp"
#include "torvane/base/panic.hpp"
#include "torvane/client/install/apply.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/client/install/stage.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/client/remote/content.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/core/platform.hpp"
#include "torvane/core/validate.hpp"
#include "torvane/runtime/blocking.hpp"

namespace torvane::client {

namespace {

// An unreadable manifest.json is no error of a repair: it counts as missing,
// so that the repair can write it again (a damaged one is set aside first).
std::optional<core::Manifest> installed_manifest(const GameDirs& dirs, const InstallLock& held) {
  auto installed = load_manifest_json(dirs, held);
  if (!installed) return std::nullopt;
  return std::move(*installed);
}

// The channel's manifest is needed unless an installed build of another
// version is there to be repaired as it is.
bool needs_channel_manifest(const std::optional<core::Manifest>& installed, const ChannelPointer& pointer) {
  return !installed || installed->version == pointer.version;
}

asio::awaitable<Result<core::Manifest, ClientError>> fetch_channel_manifest(const GameJob& job,
                                                                            const ChannelPointer& pointer,
                                                                            const InstallLock& held) {
  TORVANE_CO_TRY(const std::optional<InstallState> state, read_install_state(job.dirs, held));
  const std::string platform =
      state && state->platform ? *state->platform : std::string(core::NATIVE_PLATFORM);
  co_return co_await fetch_manifest(*job.client, pointer, platform);
}

// A manifest read back from the disk drives the rebuild's writes and the
// apply's renames, so its paths are checked first.
Result<void, ClientError> check_paths(const core::Manifest& manifest) {
  for (const core::FileEntry& file : manifest.files) {
    if (!core::is_safe_path(file.path)) return fail(ClientError::integrity(fmt::format("unsafe path {}", file.path)));
  }
  return {};
}

asio::awaitable<Result<VerifyOutcome, ClientError>> verify_on_pool(const GameJob& job,
                                                                  const core::Manifest& reference) {
  // Named, not a temporary: g++ 12 destroys a capturing lambda that is a
  // temporary inside a co_await expression twice.
  auto verify = [install = job.dirs.install, reference = reference, sink = job.sink,
                 cancel = job.cancel]() mutable {
    return verify_task(std::move(install), std::move(reference), std::move(sink), std::move(cancel));
  };
  auto verified = co_await runtime::run_blocking(job.blocking, std::move(verify));
  if (!verified) panic("verify task panicked");
  co_return std::move(*verified);
}

constexpr const char* REPAIR_BROKE_DOWN = "repair task panicked";

// Rebuilds the failed files from verified chunks and moves them into place.
// The chunk cache goes first: a chunk cached by an earlier job is not trusted
// to rebuild a file that has just failed.
asio::awaitable<Result<void, ClientError>> fix_failed_files(const GameJob& job, const core::Manifest& reference,
                                                            const std::vector<std::string>& failed,
                                                            std::optional<PrivateBuildScope> scope,
                                                            const InstallLock& held) {
  auto clear = [folder = job.dirs.downloading] { return remove_path(folder); };
  TORVANE_CO_TRY_VOID(co_await detail::file_work(job.blocking, std::move(clear), REPAIR_BROKE_DOWN));
  const std::set<std::string> failed_set(failed.begin(), failed.end());
  InstallPlan plan = plan_repair(reference.files, failed_set);
  // Named, not a temporary: g++ 12 destroys a temporary inside a co_await expression twice.
  StageJob stage = detail::stage_job_of(job, std::move(plan), reference, std::move(scope));
  TORVANE_CO_TRY_VOID(co_await build_update(std::move(stage)));
  // The lock outlives the wait, which always runs to its end.
  auto apply = [dirs = job.dirs, locked = &held]() -> Result<void, ClientError> {
    TORVANE_TRY(const std::optional<std::string> applied, apply_staged_update(dirs, *locked));
    (void)applied;
    return {};
  };
  co_return co_await detail::file_work(job.blocking, std::move(apply), REPAIR_BROKE_DOWN);
}

// Files whose bytes are right and whose execute bit is not get their mode
// back; nothing is downloaded for them.
asio::awaitable<Result<void, ClientError>> fix_modes(const GameJob& job, const core::Manifest& reference,
                                                     const std::vector<std::string>& wrong_mode) {
  std::vector<core::FileEntry> entries;
  const std::set<std::string> paths(wrong_mode.begin(), wrong_mode.end());
  for (const core::FileEntry& file : reference.files) {
    if (paths.contains(file.path)) entries.push_back(file);
  }
  auto fix = [install = job.dirs.install, entries = std::move(entries)]() -> Result<void, ClientError> {
    for (const core::FileEntry& entry : entries) TORVANE_TRY_VOID(set_entry_mode(install, entry));
    return {};
  };
  co_return co_await detail::file_work(job.blocking, std::move(fix), REPAIR_BROKE_DOWN);
}

}  // namespace

asio::awaitable<Result<VerifyOutcome, ClientError>> repair_install(GameJob job, ChannelPointer pointer,
                                                                  std::optional<InstallLock> held) {
  // Taken before the first state file is read, and released on every way
  // out, when the frame goes.
  if (!held) {
    TORVANE_CO_TRY(InstallLock taken, lock_game_state(job.dirs));
    held.emplace(std::move(taken));
  }
  InstallLock lock = std::move(*held);
  const std::optional<core::Manifest> installed = installed_manifest(job.dirs, lock);
  std::optional<core::Manifest> downloaded;
  if (needs_channel_manifest(installed, pointer)) {
    TORVANE_CO_TRY(core::Manifest fetched, co_await fetch_channel_manifest(job, pointer, lock));
    downloaded.emplace(std::move(fetched));
  }
  std::optional<PrivateBuildScope> scope = private_build_scope(pointer);

  if (!downloaded && !installed) co_return fail(ClientError::not_an_install(job.dirs.install.string()));
  const core::Manifest reference = downloaded ? std::move(*downloaded) : *installed;
  if (!downloaded) TORVANE_CO_TRY_VOID(check_paths(reference));
  const bool write_manifest = !installed || *installed != reference;

  TORVANE_CO_TRY(VerifyOutcome outcome, co_await verify_on_pool(job, reference));
  if (!outcome.wrong_mode.empty()) TORVANE_CO_TRY_VOID(co_await fix_modes(job, reference, outcome.wrong_mode));
  if (!outcome.failed.empty()) {
    TORVANE_CO_TRY_VOID(co_await fix_failed_files(job, reference, outcome.failed, std::move(scope), lock));
  } else if (write_manifest) {
    TORVANE_CO_TRY_VOID(write_atomic(job.dirs.manifest_json(), core::manifest_to_json(reference)));
  }
  lock.release();
  co_return outcome;
}

}  // namespace torvane::client
