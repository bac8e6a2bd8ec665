#include "torvane/backend/jobs/install_job.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "torvane/backend/jobs/jobs.hpp"
#include "torvane/backend/library/libraries.hpp"
#include "torvane/backend/state/install_location.hpp"
#include "torvane/base/panic.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/client/install/repair.hpp"
#include "torvane/client/install/stage.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/client/remote/catalogue.hpp"
#include "torvane/client/remote/content.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::backend {

namespace {

using client::ClientError;
using JobResult = Result<void, ClientError>;

// What the job needs of the game's entry, copied once at its start.
struct GameFacts {
  std::string channel;
  std::string name;
  std::optional<Library> library;  // the install location, else the pending choice
  std::string platform;
};

GameFacts game_facts(LauncherState& launcher, std::string_view slug) {
  return launcher.with_engine([&](EngineState& engine) {
    const GameEntry* game = engine.find_game(slug);
    // Jobs are begun only for listed games, and entries are never dropped during one.
    if (!game) panic("game exists");
    return GameFacts{game->channel, game->name, game->location ? game->location : game->install_target,
                     std::string(game_platform(*game))};
  });
}

Result<Library, ClientError> job_library(LauncherState& launcher, std::optional<Library> chosen) {
  if (chosen) return std::move(*chosen);
  auto library = ensure_library(launcher);
  if (!library) return fail(ClientError::io(std::move(library).error()));
  return std::move(*library);
}

// A first install claims the game's state folder and its library.
JobResult claim_install(LauncherState& launcher, const std::string& slug, const GameFacts& facts,
                        const Library& library, const client::GameDirs& dirs, const client::InstallLock& held) {
  TORVANE_TRY_VOID_CONTEXT(client::write_install_state(dirs, slug, facts.channel, facts.name, facts.platform, held),
                           "claim the game's state folder");
  set_install_location(launcher, slug, library);
  load_libraries(launcher);
  return {};
}

// Under the engine lock; an entry gone meanwhile takes nothing.
template <class F>
void update_entry(LauncherState& launcher, std::string_view slug, F&& change) {
  launcher.with_engine([&](EngineState& engine) {
    if (GameEntry* game = engine.find_game(slug)) change(*game);
  });
  launcher.notify_changed();
}

// Install and update: the channel's current build, staged, then applied
// unless the game runs.
asio::awaitable<JobResult> install_or_update(std::shared_ptr<LauncherState> launcher, std::string slug,
                                             GameFacts facts, client::GameJob job, client::InstallLock lock) {
  const client::RemoteClient& remote = *job.client;
  TORVANE_CO_TRY_CONTEXT(client::ChannelPointer pointer,
                         co_await client::fetch_channel_pointer(remote, slug, facts.channel),
                         fmt::format("look up channel {}", facts.channel));
  TORVANE_CO_TRY_CONTEXT(core::Manifest manifest, co_await client::fetch_manifest(remote, pointer, facts.platform),
                         fmt::format("fetch the manifest of {} for {}", pointer.version, facts.platform));
  TORVANE_CO_TRY_CONTEXT(const std::optional<core::Manifest> installed, client::load_manifest_json(job.dirs, lock),
                         "read the installed manifest");

  DownloadEstimate estimate = estimate_install(installed, manifest, job.dirs);
  std::optional<client::PrivateBuildScope> scope = client::private_build_scope(pointer);
  update_entry(*launcher, slug, [&](GameEntry& game) {
    game.latest = std::move(pointer);
    game.download_estimate = std::move(estimate);
  });

  const client::GameDirs dirs = job.dirs;
  auto staging = client::stage_update(std::move(job), manifest, std::move(scope), std::move(lock));
  TORVANE_CO_TRY_VOID_CONTEXT(co_await std::move(staging), fmt::format("stage {}", manifest.version));

  // Staged only while the game still runs, under the same lock as the
  // watcher's end of the run: a game that ended just now gets the apply here.
  // The same lock decides a start of the game: from the phase "applying" on,
  // play is refused until the apply has ended.
  bool waits = false;
  update_entry(*launcher, slug, [&](GameEntry& game) {
    if (!game.watch) {
      if (game.job) game.job->phase = phase::APPLYING;
      return;
    }
    waits = true;
    game.staged_version = manifest.version;
    game.notice = fmt::format("Version {} is ready. It installs when you close the game.", manifest.version);
  });
  if (waits) co_return JobResult();
  const std::string staged = manifest.version;
  auto apply = apply_staged_job(launcher, slug, dirs, std::move(manifest));
  TORVANE_CO_TRY_VOID_CONTEXT(co_await std::move(apply), fmt::format("apply {}", staged));
  co_return JobResult();
}

// A job may discard a staged update on its way (a staged build the channel
// no longer offers, a repair's rebuild): the game's staged version goes with
// it, so that the game is offered to play again.
void forget_discarded_update(LauncherState& launcher, std::string_view slug, const client::GameDirs& dirs) {
  if (sys::path_exists(dirs.staged_json())) return;
  update_entry(launcher, slug, [](GameEntry& game) { game.staged_version.reset(); });
}

// Repair: the installed files checked and mended; the findings become the notice.
asio::awaitable<JobResult> repair(std::shared_ptr<LauncherState> launcher, std::string slug, GameFacts facts,
                                  client::GameJob job, client::InstallLock lock) {
  TORVANE_CO_TRY_CONTEXT(client::ChannelPointer pointer,
                         co_await client::fetch_channel_pointer(*job.client, slug, facts.channel),
                         fmt::format("look up channel {}", facts.channel));
  auto repairing = client::repair_install(std::move(job), std::move(pointer), std::move(lock));
  TORVANE_CO_TRY_CONTEXT(const client::VerifyOutcome outcome, co_await std::move(repairing), "check the files");
  // A file whose mode was set back was repaired as much as one rebuilt.
  std::string message = client::repair_message(outcome.failed.size() + outcome.wrong_mode.size(), outcome.extras);
  update_entry(*launcher, slug, [&](GameEntry& game) { game.notice = std::move(message); });
  co_return JobResult();
}

}  // namespace

asio::awaitable<JobResult> run_install_job(std::shared_ptr<LauncherState> launcher, std::string slug, JobKind kind,
                                           runtime::CancelFlag cancel) {
  // The job keeps this client to its end, also when the server address changes meanwhile.
  std::shared_ptr<const client::RemoteClient> remote = launcher->current_remote();
  GameFacts facts = game_facts(*launcher, slug);
  TORVANE_CO_TRY(const Library library, job_library(*launcher, facts.library));
  TORVANE_CO_TRY(client::GameDirs dirs, client::game_dirs(library.root, slug));
  // Held until the build is staged (a repair: to its end), so that a second
  // launcher changing the game at the same time is told it is busy before it
  // writes anything, and every state file the job reads is read under it.
  TORVANE_CO_TRY(client::InstallLock lock, client::lock_game_state(dirs));
  if (kind == JobKind::Install) TORVANE_CO_TRY_VOID(claim_install(*launcher, slug, facts, library, dirs, lock));

  client::GameJob job{dirs, std::move(remote), launcher->blocking_executor(), install_progress_sink(launcher, slug),
                      std::move(cancel)};
  JobResult outcome;
  if (kind == JobKind::Repair) {
    auto repairing = repair(launcher, slug, std::move(facts), std::move(job), std::move(lock));
    outcome = co_await std::move(repairing);
  } else {
    auto installing = install_or_update(launcher, slug, std::move(facts), std::move(job), std::move(lock));
    outcome = co_await std::move(installing);
  }
  forget_discarded_update(*launcher, slug, dirs);
  co_return outcome;
}

}  // namespace torvane::backend
