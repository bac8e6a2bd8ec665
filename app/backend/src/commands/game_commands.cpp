/*
 * Carries out the page's requests on single games: install, cancel, uninstall, choose a platform
 * and join a channel. Each looks the game up by slug inside with_engine, and slow work such as
 * deleting files or asking the server happens outside it. Changes are followed by notify_changed
 * so the page sees them, and by a refresh where the catalogue may differ. Errors come back as text
 * for the page.
 */
#include "torvane/backend/commands/game_commands.hpp"

#include <fmt/format.h>

#include <utility>

#include "torvane/backend/account/session.hpp"
#include "torvane/backend/catalogue/refresh.hpp"
#include "torvane/backend/jobs/jobs.hpp"
#include "torvane/backend/library/libraries.hpp"
#include "torvane/backend/state/error_message.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/uninstall.hpp"
#include "torvane/client/install/verify.hpp"
#include "torvane/client/remote/account.hpp"
#include "torvane/core/platform.hpp"
#include "torvane/runtime/blocking.hpp"

namespace torvane::backend {

namespace {

// The folders of an installed game that no job or run holds.
Result<client::GameDirs, std::string> idle_installed_game(EngineState& engine, std::string_view slug) {
  const GameEntry* game = engine.find_game(slug);
  if (!game) return fail(std::string(UNKNOWN_GAME));
  // Tested before the folders, so a game still being installed is reported as busy and not as
  // missing.
  if (game->watch || game->job) return fail(std::string(CLOSE_AND_WAIT_FIRST));
  auto dirs = installed_dirs(*game);
  if (!dirs) return fail(std::string(NOT_INSTALLED));
  return std::move(*dirs);
}

// Clears what described the installed copy, so the entry reads as not installed. The chosen
// platform is left as it was.
void forget_installation(GameEntry& game) {
  game.location.reset();
  game.installed_version.reset();
  game.launch.reset();
  game.staged_version.reset();
  game.download_estimate.reset();
  game.error.reset();
  game.notice.reset();
  game.installed_size = 0;
}

}  // namespace

Result<void, std::string> install_game(const std::shared_ptr<LauncherState>& launcher, std::string_view slug,
                                       const std::optional<std::string>& library) {
  // A named library has to be a listed one. Failing here leaves the game's entry untouched and
  // starts no job.
  TORVANE_TRY(Library chosen, library ? listed_library(*launcher, *library) : ensure_library(*launcher));
  launcher->with_engine([&](EngineState& engine) {
    GameEntry* game = engine.find_game(slug);
    // An installed game keeps its place, so the target is set only without a location. An unknown
    // slug is passed over here and left to begin_job.
    if (game && !game->location) game->install_target = std::move(chosen);
  });
  return begin_job(launcher, slug, JobKind::Install);
}

void cancel_game_job(LauncherState& launcher, std::string_view slug) {
  launcher.with_engine([&](EngineState& engine) {
    GameEntry* game = engine.find_game(slug);
    // This only raises the job's cancel flag. The job stays on the entry, so the game still counts
    // as busy until it is removed elsewhere.
    if (game && game->job) game->job->cancel.cancel();
  });
  launcher.notify_changed();
}

asio::awaitable<Result<void, std::string>> uninstall_game(std::shared_ptr<LauncherState> launcher, std::string slug,
                                                          bool delete_extras) {
  // The folders are taken out as a value, so the removal can run on another thread without
  // touching the engine state.
  auto dirs = launcher->with_engine([&](EngineState& engine) { return idle_installed_game(engine, slug); });
  if (!dirs) co_return fail(std::move(dirs).error());

  const auto extras = delete_extras ? client::ExtraFiles::Delete : client::ExtraFiles::Keep;
  auto remove = [dirs = std::move(*dirs), extras] { return client::uninstall_task(dirs, extras); };
  auto removed = co_await runtime::run_blocking(launcher->blocking_executor(), std::move(remove));
  // The outer failure means the task itself broke down, the inner one that the uninstall reported
  // an error. Either way the entry keeps its installation.
  if (!removed) co_return fail(fmt::format("uninstall task panicked: {}", removed.error().text));
  if (!*removed) co_return fail(error_message(removed->error()));

  launcher->with_engine([&](EngineState& engine) {
    // Looked up again by slug, because a pointer from before the await might no longer be valid.
    if (GameEntry* game = engine.find_game(slug)) forget_installation(*game);
  });
  launcher->notify_changed();
  // The libraries are read again before the refresh is signalled. A breakdown here is ignored, as
  // the game is already gone.
  auto reload = [launcher] { load_libraries(*launcher); };
  static_cast<void>(co_await runtime::run_blocking(launcher->blocking_executor(), std::move(reload)));
  launcher->refresh_requested.signal();
  co_return Result<void, std::string>();
}

Result<std::vector<std::string>, std::string> uninstall_extras(LauncherState& launcher, std::string_view slug) {
  auto dirs = launcher.with_engine([&](EngineState& engine) -> Result<client::GameDirs, std::string> {
    const GameEntry* game = engine.find_game(slug);
    // An unknown slug and a game that is not installed get the same NOT_INSTALLED answer. Running
    // games are not refused, since nothing is removed.
    auto dirs = game ? installed_dirs(*game) : std::nullopt;
    if (!dirs) return fail(std::string(NOT_INSTALLED));
    return std::move(*dirs);
  });
  if (!dirs) return fail(std::move(dirs).error());
  auto extras = client::find_extra_files(*dirs);
  if (!extras) return fail(error_message(extras.error()));
  return std::move(*extras);
}

Result<void, std::string> set_platform(LauncherState& launcher, std::string_view slug, std::string_view platform) {
  if (!core::is_known_platform(platform)) return fail(fmt::format("Unknown platform {}", platform));
  TORVANE_TRY_VOID(launcher.with_engine([&](EngineState& engine) -> Result<void, std::string> {
    GameEntry* game = engine.find_game(slug);
    if (!game) return fail(std::string(UNKNOWN_GAME));
    // Files on disk or on their way belong to the current platform, so the choice is locked while
    // either exists.
    if (game->location || game->job) return fail(std::string(UNINSTALL_TO_SWITCH_PLATFORMS));
    // The native platform is stored as no choice at all: picking it clears an earlier one instead
    // of saving its name.
    game->platform = platform == core::NATIVE_PLATFORM ? std::nullopt : std::optional<std::string>(platform);
    // The estimate was made for the previous platform, so it is dropped until a new one is known.
    game->download_estimate.reset();
    return {};
  }));
  launcher.notify_changed();
  launcher.refresh_requested.signal();
  return {};
}

asio::awaitable<Result<void, std::string>> join_channel(std::shared_ptr<LauncherState> launcher, std::string slug,
                                                        std::string channel) {
  // Without a session the call ends before anything is sent.
  auto token = session_token(*launcher);
  if (!token) co_return fail(std::move(token).error());
  const auto remote = launcher->current_remote();
  auto joined = co_await client::request_join_channel(*remote, *token, slug, channel);
  // A refused join returns before the refresh, so the current channel stays.
  if (!joined) co_return fail(error_message(joined.error()));
  // The catalogue fetched anew lists the branch for this user.
  co_await run_refresh(launcher, true);
  // The answer is that of the switch, so the page can see an error although the join itself went
  // through.
  co_return switch_channel(*launcher, slug, channel);
}

}  // namespace torvane::backend
