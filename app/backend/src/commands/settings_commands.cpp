/*
 * Changes the launcher's settings by copying the current ones, editing the copy and handing it to
 * apply_settings. The library commands then reload the libraries, while set_hidden writes the file
 * itself under the engine lock. Order in the library list carries meaning, since
 * set_default_library works by moving an entry to the front.
 */
#include "torvane/backend/commands/settings_commands.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "torvane/backend/account/apply_settings.hpp"
#include "torvane/backend/account/settings_file.hpp"
#include "torvane/backend/library/libraries.hpp"

namespace torvane::backend {

namespace {

Settings current_settings(LauncherState& launcher) {
  return launcher.with_engine([](EngineState& engine) { return engine.settings; });
}

// Settings saved, then the libraries read again with them.
Result<void, std::string> apply_and_reload(LauncherState& launcher, Settings settings) {
  // A failure returns here, so the libraries are not read again with settings that were not
  // applied.
  TORVANE_TRY_VOID(apply_settings(launcher, std::move(settings)));
  load_libraries(launcher);
  return {};
}

// The components a path comparison sees: a leading separator as a root of
// its own, then every piece between separators that is not empty.
std::vector<std::string_view> path_components(std::string_view path) {
  // The views point into the caller's string, which must outlive the result.
  std::vector<std::string_view> components;
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  // Keeps rooted and relative paths apart: "/games" gives "/" and "games", but "games" gives one
  // piece.
  if (!path.empty() && separator(path.front())) components.emplace_back("/");
  while (!path.empty()) {
    const auto end = std::find_if(path.begin(), path.end(), separator);
    const auto length = static_cast<std::size_t>(end - path.begin());
    if (length > 0) components.push_back(path.substr(0, length));
    // The last piece may have no separator after it, hence the min: for "C:\Games" the steps
    // remove 3 characters, then 5 rather than 6.
    path.remove_prefix(std::min(length + 1, path.size()));
  }
  return components;
}

}  // namespace

// "D:\Games\" and "D:/Games" are equal here; a difference in letter case makes two paths differ.
bool same_library_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

Result<void, std::string> save_settings(LauncherState& launcher, Settings settings) {
  // These three fields have commands of their own, so the engine's current values replace whatever
  // the caller sent. Otherwise a form filled in earlier could undo a newer change.
  launcher.with_engine([&](EngineState& engine) {
    settings.libraries = engine.settings.libraries;
    settings.launch_commands = engine.settings.launch_commands;
    settings.hidden = engine.settings.hidden;
  });
  return apply_settings(launcher, std::move(settings));
}

Result<void, std::string> set_hidden(LauncherState& launcher, std::string_view slug, bool hidden) {
  // The write happens under the lock, so two changes reach the file in order.
  TORVANE_TRY_VOID(launcher.with_engine([&](EngineState& engine) -> Result<void, std::string> {
    // Edits a copy, so that a failed write leaves the engine's settings as they were.
    Settings changed = engine.settings;
    if (hidden) {
      changed.hidden.emplace(slug);
    } else if (auto found = changed.hidden.find(slug); found != changed.hidden.end()) {
      changed.hidden.erase(found);
    }
    TORVANE_TRY_VOID(write_launcher_settings(launcher, changed));
    engine.settings = std::move(changed);
    return {};
  }));
  launcher.notify_changed();
  return {};
}

Result<void, std::string> add_library(LauncherState& launcher, std::string_view path) {
  TORVANE_TRY(const Library library, prepare_chosen_library(path));
  Settings settings = current_settings(launcher);
  const std::string entry = library.root.string();
  if (std::find(settings.libraries.begin(), settings.libraries.end(), entry) == settings.libraries.end()) {
    settings.libraries.push_back(entry);
  }
  return apply_and_reload(launcher, std::move(settings));
}

Result<void, std::string> remove_library(LauncherState& launcher, std::string_view path) {
  // Comparing by components finds a game's library even when the given path uses the other slash
  // or ends in one.
  const bool in_use = launcher.with_engine([&](EngineState& engine) {
    return std::any_of(engine.games.begin(), engine.games.end(), [&](const GameEntry& game) {
      return game.location && same_library_path(game.location->root.string(), path);
    });
  });
  if (in_use) return fail(std::string(LIBRARY_IN_USE));
  Settings settings = current_settings(launcher);
  if (settings.libraries.size() <= 1) return fail(std::string(LAST_LIBRARY));
  std::erase(settings.libraries, path);
  return apply_and_reload(launcher, std::move(settings));
}

Result<void, std::string> set_default_library(LauncherState& launcher, std::string_view path) {
  Settings settings = current_settings(launcher);
  auto& libraries = settings.libraries;
  const auto found = std::find(libraries.begin(), libraries.end(), path);
  if (found == libraries.end()) return fail(std::string(NOT_A_LISTED_LIBRARY));
  // Rotating keeps the order of the others: with C chosen, A, B, C becomes C, A, B.
  std::rotate(libraries.begin(), found, found + 1);
  return apply_and_reload(launcher, std::move(settings));
}

}  // namespace torvane::backend
