/*
 * Opens an installed game's folder and stores a game's launch command. Both take what they need
 * under the engine lock and do the slower work, opening the folder or applying the settings, after
 * the lock is released.
 */
#include "torvane/backend/commands/play_commands.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include "torvane/backend/account/apply_settings.hpp"
#include "torvane/backend/jobs/jobs.hpp"
#include "torvane/backend/play/launch_command.hpp"
#include "torvane/backend/state/open_with_system.hpp"
#include "torvane/base/text.hpp"

namespace torvane::backend {

namespace {

namespace fs = std::filesystem;

// Runs on a detached thread, so a failure has no caller to return to and is posted as a user
// message instead. The thread holds its own copy of the shared pointer, which keeps the launcher
// alive until this ends.
void open_folder_thread(const std::shared_ptr<LauncherState>& launcher, const fs::path& folder) {
  auto opened = open_folder(*launcher, folder);
  if (opened) return;
  launcher->with_engine([&](EngineState& engine) {
    post_message(engine, fmt::format("Couldn't open {}: {}", decode_utf8_lossy(folder.string()), opened.error()));
  });
  launcher->notify_changed();
}

}  // namespace

Result<void, std::string> open_install_folder(const std::shared_ptr<LauncherState>& launcher, std::string_view slug) {
  auto folder = launcher->with_engine([&](EngineState& engine) -> Result<fs::path, std::string> {
    const GameEntry* game = engine.find_game(slug);
    auto dirs = game ? installed_dirs(*game) : std::nullopt;
    if (!dirs) return fail(std::string(NOT_INSTALLED));
    return std::move(dirs->install);
  });
  if (!folder) return fail(std::move(folder).error());
  // The system's handler may take its time; nobody waits for it.
  std::thread(open_folder_thread, launcher, std::move(*folder)).detach();
  return {};
}

Result<void, std::string> set_launch_command(LauncherState& launcher, std::string_view slug,
                                             std::string_view command) {
  // The split is only a check: its parts are dropped, and the command is stored as given,
  // surrounding white space included.
  TORVANE_TRY_VOID(split_launch_command(trim_unicode_white_space(command)));
  Settings settings = launcher.with_engine([](EngineState& engine) { return engine.settings; });
  settings.launch_commands.insert_or_assign(std::string(slug), std::string(command));
  return apply_settings(launcher, std::move(settings));
}

}  // namespace torvane::backend
