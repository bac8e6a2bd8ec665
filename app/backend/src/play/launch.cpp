#include "torvane/backend/play/launch.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "torvane/backend/play/launch_command.hpp"
#include "torvane/backend/play/running_record.hpp"
#include "torvane/backend/play/watcher.hpp"
#include "torvane/backend/state/game_status.hpp"
#include "torvane/base/text.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/sys/child_process.hpp"

namespace torvane::backend {

namespace {

namespace fs = std::filesystem;

// What the launch needs of the game, copied under the engine lock.
struct LaunchFacts {
  std::optional<std::string> command;
  fs::path install;
  std::string launch;
};

Result<LaunchFacts, std::string> launch_facts(const EngineState& engine, std::string_view slug) {
  LaunchFacts facts;
  if (auto command = engine.settings.launch_commands.find(slug); command != engine.settings.launch_commands.end()) {
    facts.command = command->second;
  }
  const GameEntry* game = engine.find_game(slug);
  if (!game) return fail(std::string(UNKNOWN_GAME));
  if (game->watch) return fail(std::string("Already running."));
  if (apply_pending(*game)) return fail(std::string(ALREADY_WORKING));
  if (!game->location) return fail(std::string(NOT_INSTALLED));
  if (!game->launch) return fail(std::string("This game has no launch file"));
  auto dirs = installed_dirs(*game);
  if (!dirs) return fail(std::string(NOT_INSTALLED));
  facts.install = std::move(dirs->install);
  facts.launch = *game->launch;
  return facts;
}

// The started program resolves a relative path against its working folder,
// so both come from the absolute folder.
fs::path absolute_folder(const fs::path& folder) {
  std::error_code error;
  fs::path absolute = fs::absolute(folder, error);
  return error ? folder : absolute;
}

std::string start_failure(const sys::StartError& error, std::string_view program, bool has_command) {
  const std::string shown = decode_utf8_lossy(program);
  std::string sentence;
  switch (error.kind) {
    case sys::StartFailure::NotFound: sentence = fmt::format("Couldn't find {}. Is it installed?", shown); break;
    case sys::StartFailure::AccessDenied:
      sentence = fmt::format("{} isn't allowed to run (is it executable?).", shown);
      break;
    case sys::StartFailure::Other: sentence = fmt::format("Couldn't start {}: {}.", shown, error.text()); break;
  }
  if (has_command) return fmt::format("{} Check the game's launch command.", sentence);
  return sentence;
}

std::shared_ptr<ProcessWatch> job_watch(sys::StartedProcess started) {
  auto watch = std::make_shared<ProcessWatch>();
  watch->mode = WatchMode::Job;
  watch->members = {started.identity};
  watch->group = started.identity.pid;  // the game leads its own session
  watch->child = std::move(started.child);
  return watch;
}

// Checks the game, starts it and records its watch. An apply decides under
// the same lock whether the game runs, so it either finds the watch and
// waits for the game's exit, or has begun and refuses this start.
Result<std::shared_ptr<ProcessWatch>, std::string> start_game(LauncherState& launcher, std::string_view slug) {
  auto engine = launcher.lock_engine();
  TORVANE_TRY(LaunchFacts facts, launch_facts(*engine, slug));
  const fs::path install = absolute_folder(facts.install);
  const std::string launch_file = client::join_manifest_path(install, facts.launch).string();

  TORVANE_TRY(auto words, split_launch_command(trim_unicode_white_space(facts.command.value_or(""))));
  LaunchLine line = launch_line(std::move(words), launch_file);
  auto started = sys::start_process({line.argv, install, line.environment}, *launcher.watch_services().processes);
  if (!started) return fail(start_failure(started.error(), line.argv.front(), facts.command.has_value()));

  auto watch = job_watch(std::move(*started));
  GameEntry& game = *engine->find_game(slug);  // found above, and the lock was never let go
  game.watch = watch;
  game.closing_since.reset();
  game.error.reset();
  return watch;
}

}  // namespace

Result<void, std::string> launch_game(const std::shared_ptr<LauncherState>& launcher, std::string_view slug) {
  TORVANE_TRY(std::shared_ptr<ProcessWatch> watch, start_game(*launcher, slug));
  launcher->notify_changed();
  save_running_record(*launcher, slug);
  start_watcher(launcher, std::string(slug), std::move(watch));
  return {};
}

}  // namespace torvane::backend
