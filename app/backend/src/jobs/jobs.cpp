/*
 * Runs background work on games: jobs, their progress, and the apply of a staged update. begin_job
 * puts a job record on the entry, and while it is there a second job or a channel switch is
 * refused. Progress reports update that record until run_job_task removes it. Applying goes
 * through apply_staged_job, also when a game's exit sets it off. Each locked step looks the game
 * up by slug again, because a pointer to an entry may not hold once the lock is released.
 */
#include "torvane/backend/jobs/jobs.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>
#include <variant>

#include "torvane/backend/state/error_message.hpp"
#include "torvane/backend/jobs/rate.hpp"
#include "torvane/client/install/apply.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/runtime/blocking.hpp"
#include "torvane/runtime/spawn.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::backend {

namespace {

struct ReportFacts {
  std::string_view phase;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

ReportFacts facts_of(const client::InstallProgress& report) {
  // Each report type needs a branch of its own; one added to the variant without a branch would
  // reach the end of the lambda with no value to return.
  return std::visit(
      [](const auto& r) -> ReportFacts {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, client::Downloading>) return {phase::DOWNLOADING, r.done_bytes, r.total_bytes};
        if constexpr (std::is_same_v<R, client::Building>) return {phase::BUILDING, r.done_bytes, r.total_bytes};
        if constexpr (std::is_same_v<R, client::Verifying>) return {phase::VERIFYING, r.done_bytes, r.total_bytes};
      },
      report);
}

// The whole chain goes to the log once; the page shows only the sentence.
// Error texts never hold a token, so the line is safe to keep.
void log_failure(std::string_view what, std::string_view slug, const client::ClientError& error) {
  fmt::print(stderr, "torvane: {} of {} failed: {}\n", what, slug, error.full());
}

// For failures outside a job. A job's own error is set by run_job_task, in the same locked step
// that removes the job record.
void record_failure(LauncherState& launcher, std::string_view slug, const client::ClientError& error) {
  launcher.with_engine([&](EngineState& engine) {
    if (GameEntry* game = engine.find_game(slug)) game->error = error_message(error);
  });
  launcher.notify_changed();
}

// Keeps the stored name and platform.
Result<void, client::ClientError> rewrite_install_state(const std::filesystem::path& root, std::string_view slug,
                                                        std::string_view channel) {
  TORVANE_TRY(const client::GameDirs dirs, client::game_dirs(root, slug));
  return client::write_install_state(dirs, std::string(slug), std::string(channel), std::nullopt, std::nullopt);
}

// The outcome of the apply task; on success the installed facts come from
// `manifest`, or from manifest.json read again when the caller gave none.
Result<void, client::ClientError> record_applied(LauncherState& launcher, std::string_view slug,
                                                 const client::GameDirs& dirs, std::optional<core::Manifest> manifest,
                                                 runtime::Blocking<Result<client::GameDirs, client::ClientError>> applied) {
  // Failure comes in two layers: the outer result says whether the blocking call itself went
  // through, the inner one whether the apply did. The outer must be tested first, as there is no
  // inner result without it.
  if (!applied || !*applied) {
    // A staged update that is still there keeps the game from being played
    // until an apply completes it; one the apply discarded no longer does.
    const bool left = sys::path_exists(dirs.staged_json());
    launcher.with_engine([&](EngineState& engine) {
      GameEntry* game = engine.find_game(slug);
      if (!game) return;
      // With the staged file gone, the version goes too. With it still there, a manifest from the
      // caller supplies the version; without one, the entry keeps what it has.
      if (!left) game->staged_version.reset();
      else if (manifest) game->staged_version = manifest->version;
    });
    launcher.notify_changed();
    if (!applied) return fail(client::ClientError::io(applied.error().text));
    return fail(std::move(*applied).error());
  }
  if (!manifest) {
    // Read before the engine lock is taken, so that others do not wait on the disk. If the read
    // fails, the error is returned and the entry stays unchanged.
    TORVANE_TRY(manifest, client::load_manifest_json(dirs));
  }
  // All three change in one locked step, so no other holder of the lock sees the new installed
  // version beside the old staged one.
  launcher.with_engine([&](EngineState& engine) {
    GameEntry* game = engine.find_game(slug);
    if (!game) return;
    set_installed_manifest(*game, manifest);
    game->staged_version.reset();
    game->download_estimate.reset();
  });
  launcher.notify_changed();
  return {};
}

}  // namespace

Result<void, std::string> begin_job(const std::shared_ptr<LauncherState>& launcher, std::string_view slug,
                                    JobKind kind) {
  runtime::CancelFlag cancel;
  const MonotonicInstant now = launcher->clock().now();
  // The test for a running job and the setting of the new one share one locked step. Of two calls
  // for the same game at once, the second finds the record and is refused.
  auto refusal = launcher->with_engine([&](EngineState& engine) -> std::optional<std::string> {
    GameEntry* game = engine.find_game(slug);
    if (!game) return std::string(UNKNOWN_GAME);
    if (game->job) return std::string(ALREADY_WORKING);
    game->job = start_job_progress(kind, cancel, now);
    // The last job's error and notice would otherwise stand beside the new job's progress.
    game->error.reset();
    game->notice.reset();
    return std::nullopt;
  });
  if (refusal) return fail(std::move(*refusal));
  launcher->notify_changed();
  // Spawned after the record is set, so the task's first reports find it. The task outlives this
  // call and therefore gets its own copy of the slug.
  runtime::spawn_detached(launcher->io_executor(), run_job_task(launcher, std::string(slug), kind, cancel),
                          "job task");
  return {};
}

asio::awaitable<void> run_job_task(std::shared_ptr<LauncherState> launcher, std::string slug, JobKind kind,
                                   runtime::CancelFlag cancel) {
  // Awaitables are made before their co_await: g++ 12 destroys the
  // temporaries of a co_await operand twice.
  auto job = launcher->job_body()(launcher, slug, kind, cancel);
  Result<void, client::ClientError> outcome = co_await std::move(job);
  // A cancelled job ends like a successful one here: nothing is logged and no error is put on the
  // game.
  const bool failed = !outcome && !outcome.error().is<client::ClientError::Cancelled>();
  if (failed) log_failure(job_kind_text(kind), slug, outcome.error());
  launcher->with_engine([&](EngineState& engine) {
    GameEntry* game = engine.find_game(slug);
    if (!game) return;
    // Removed whatever the outcome; a record left behind would make begin_job refuse this game
    // from then on.
    game->job.reset();
    if (failed) game->error = error_message(outcome.error());
  });
  launcher->notify_changed();
}

void report_install_progress(LauncherState& launcher, std::string_view slug, const client::InstallProgress& report) {
  const ReportFacts facts = facts_of(report);
  const MonotonicInstant now = launcher.clock().now();
  launcher.with_engine([&](EngineState& engine) {
    GameEntry* game = engine.find_game(slug);
    // A report that arrives after the job record is gone is dropped.
    if (game && game->job) update_rate(*game->job, facts.phase, facts.done, facts.total, now);
  });
  launcher.notify_changed();
}

client::ProgressSink install_progress_sink(std::shared_ptr<LauncherState> launcher, std::string slug) {
  // The sink owns the launcher pointer and the slug, since reports arrive after this function has
  // returned.
  return client::ProgressSink([launcher = std::move(launcher), slug = std::move(slug)](
                                  const client::InstallProgress& report) {
    report_install_progress(*launcher, slug, report);
  });
}

asio::awaitable<Result<void, client::ClientError>> apply_staged_job(std::shared_ptr<LauncherState> launcher,
                                                                    std::string slug, client::GameDirs dirs,
                                                                    std::optional<core::Manifest> manifest) {
  // The lambda copies the folders because it runs on another executor, and the originals are
  // needed again when the outcome is recorded.
  auto apply = runtime::run_blocking(launcher->blocking_executor(), [dirs] { return client::apply_staged_task(dirs); });
  auto applied = co_await std::move(apply);
  co_return record_applied(*launcher, slug, dirs, std::move(manifest), std::move(applied));
}

asio::awaitable<void> apply_after_exit_task(std::shared_ptr<LauncherState> launcher, std::string slug) {
  // A game started again meanwhile keeps its update staged: the end of that
  // run brings the apply back. Play is refused from here to the apply's end.
  auto dirs = launcher->with_engine([&](EngineState& engine) -> std::optional<client::GameDirs> {
    const GameEntry* game = engine.find_game(slug);
    if (!game || game->watch) return std::nullopt;
    // A game that is not installed yields no folders and ends the task quietly, like one that is
    // missing or running.
    return installed_dirs(*game);
  });
  if (!dirs) co_return;
  // No manifest is at hand after an exit, so record_applied reads it from disk once the apply has
  // succeeded.
  auto apply = apply_staged_job(launcher, slug, std::move(*dirs), std::nullopt);
  auto applied = co_await std::move(apply);
  if (applied) co_return;
  // The task returns nothing to its starter, so the failure is logged and put on the game's entry
  // here.
  log_failure("the apply after exit", slug, applied.error());
  record_failure(*launcher, slug, applied.error());
}

Result<void, std::string> switch_channel(LauncherState& launcher, std::string_view slug, std::string_view channel) {
  // The installed game's library root, when there is one.
  using Switched = std::optional<std::filesystem::path>;
  auto switched = launcher.with_engine([&](EngineState& engine) -> Result<Switched, std::string> {
    GameEntry* game = engine.find_game(slug);
    if (!game) return fail(std::string(UNKNOWN_GAME));
    // Checked before the job, so an unknown branch is named as the reason even during a download.
    if (game->channels.find(channel) == game->channels.end()) {
      return fail(fmt::format("No {} branch for this game", channel));
    }
    // run_install_job copies the channel at its start, so a switch during a job would leave it
    // installing from the old one.
    if (game->job) return fail(std::string("Wait for the current download to finish."));
    game->channel = std::string(channel);
    // The latest build and the estimate belong to the old channel and must not be shown for the
    // new one.
    game->latest.reset();
    game->download_estimate.reset();
    // Only the root leaves the locked step, so the state file is written without holding the
    // engine lock. No location means there is no file to rewrite.
    return game->location ? Switched(game->location->root) : Switched();
  });
  if (!switched) return fail(std::move(switched).error());
  if (*switched) {
    auto written = rewrite_install_state(**switched, slug, channel);
    if (!written) return fail(error_message(written.error()));
  }
  launcher.notify_changed();
  // Signalled last, when the entry and, for an installed game, its state file both carry the new
  // channel.
  launcher.refresh_requested.signal();
  return {};
}

}  // namespace torvane::backend
