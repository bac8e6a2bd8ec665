/*
 * Runs one whole refresh pass and starts the automatic updates that follow from it. Libraries are
 * reloaded on the blocking pool, the catalogue and pointers are refreshed between two changes of
 * the `checking` flag, and the candidates then go to begin_job.
 */
#include "torvane/backend/catalogue/refresh.hpp"

#include <utility>

#include "torvane/backend/catalogue/catalogue_refresh.hpp"
#include "torvane/backend/jobs/jobs.hpp"
#include "torvane/backend/library/libraries.hpp"
#include "torvane/runtime/blocking.hpp"
#include "torvane/sys/time.hpp"

namespace torvane::backend {

std::vector<std::string> auto_download_candidates(const std::vector<GameEntry>& games, bool auto_download) {
  std::vector<std::string> slugs;
  if (!auto_download) return slugs;
  for (const GameEntry& game : games) {
    // Only installed games qualify. One with an error is left alone, so a failed update is not
    // started again by every pass.
    if (game.job || game.error || !game.installed_version || !game.latest) continue;
    const std::string& version = game.latest->version;
    // Versions are tested for equality, not order: installed "2" with latest "1" still counts as
    // an update. A version already staged is not downloaded again.
    if (version == *game.installed_version || game.staged_version == version) continue;
    if (!platform_available(game)) continue;
    slugs.push_back(game.slug);
  }
  return slugs;
}

asio::awaitable<void> run_refresh(std::shared_ptr<LauncherState> launcher, bool forced) {
  auto reload = [launcher] { load_libraries(*launcher); };
  static_cast<void>(co_await runtime::run_blocking(launcher->blocking_executor(), std::move(reload)));

  launcher->with_engine([](EngineState& engine) { engine.checking = true; });
  launcher->notify_changed();

  std::optional<std::string> problem = co_await refresh_catalogue(launcher, forced);

  // The flag, the result and the candidates are handled in a single engine access, so the list
  // matches the state just recorded. An empty `problem` clears the error of an earlier pass.
  const std::vector<std::string> candidates = launcher->with_engine([&](EngineState& engine) {
    engine.checking = false;
    engine.last_checked_ms = sys::unix_time_millis();
    engine.server_error = std::move(problem);
    return auto_download_candidates(engine.games, engine.settings.auto_download);
  });
  launcher->notify_changed();

  // A refusal (a job begun meanwhile, a game gone) is nobody's news.
  for (const std::string& slug : candidates) static_cast<void>(begin_job(launcher, slug, JobKind::Update));
}

}  // namespace torvane::backend
