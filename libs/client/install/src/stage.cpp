#include "torvane/client/install/stage.hpp"

#include "game_job_stage.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/core/validate.hpp"

namespace torvane::client {

std::optional<PrivateBuildScope> private_build_scope(const ChannelPointer& pointer) {
  if (!pointer.is_private) return std::nullopt;
  return PrivateBuildScope{pointer.game, pointer.version};
}

namespace {

enum class Staging { AlreadyDone, Needed };

// A staged update of this very manifest is a finished download; one of any
// other goes, together with the chunk cache and the staging folder it used.
Result<Staging, ClientError> look_at_staged_update(const GameDirs& dirs, const core::Manifest& manifest) {
  TORVANE_TRY(const std::optional<StagedUpdate> staged, read_staged_update(dirs.downloading));
  if (!staged) return Staging::Needed;
  if (core::manifest_eq(staged->manifest, manifest)) return Staging::AlreadyDone;
  TORVANE_TRY_VOID(remove_path(dirs.downloading));
  return Staging::Needed;
}

}  // namespace

asio::awaitable<Result<void, ClientError>> stage_update(GameJob job, core::Manifest manifest,
                                                        std::optional<PrivateBuildScope> scope) {
  if (auto valid = core::validate_manifest(manifest); !valid) co_return fail(ClientError(std::move(valid).error()));
  // Released on every way out, when the frame goes.
  TORVANE_CO_TRY(InstallLock lock, lock_game_state(job.dirs.state));

  TORVANE_CO_TRY(const Staging staging, look_at_staged_update(job.dirs, manifest));
  if (staging == Staging::AlreadyDone) co_return Result<void, ClientError>();
  // Read again now that no other process can change it.
  TORVANE_CO_TRY(const std::optional<core::Manifest> installed, load_manifest_json(job.dirs.state));
  if (installed && core::manifest_eq(*installed, manifest)) co_return Result<void, ClientError>();

  InstallPlan plan = plan_update(installed, manifest.files);
  // Named, not a temporary: g++ 12 destroys a temporary inside a co_await expression twice.
  StageJob stage = detail::stage_job_of(job, std::move(plan), std::move(manifest), std::move(scope));
  auto built = co_await build_update(std::move(stage));
  lock.release();
  co_return built;
}

}  // namespace torvane::client
