#include "torvane/backend/commands/settings_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "torvane/backend/account/apply_settings.hpp"
#include "torvane/backend/account/settings_file.hpp"
#include "torvane/backend/library/libraries.hpp"
#include "torvane/base/text.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/library.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::backend {

namespace {

namespace fs = std::filesystem;

Settings current_settings(LauncherState& launcher) {
  return launcher.with_engine([](EngineState& engine) { return engine.settings; });
}

// Settings saved, then the libraries read again with them.
Result<void, std::string> apply_and_reload(LauncherState& launcher, Settings settings) {
  TORVANE_TRY_VOID(apply_settings(launcher, std::move(settings)));
  load_libraries(launcher);
  return {};
}

// The folder itself when it is empty, cannot be listed or is a library
// already; else its subfolder, so that a library never mixes with the
// user's own files.
fs::path library_root(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error || listing == fs::directory_iterator()) return folder;
  if (fs::exists(client::library_json(folder), error)) return folder;
  return client::join_path(folder, LIBRARY_SUBFOLDER);
}

// The root's library.json, written when it has none.
Result<void, client::ClientError> make_library(const fs::path& root) {
  TORVANE_TRY(auto existing, client::read_library_file(root));
  if (existing) return {};
  TORVANE_TRY_VOID(sys::create_folders(root));
  const client::LibraryFile file{1, client::new_library_id(root)};
  return client::write_atomic(client::library_json(root), client::library_file_json(file));
}

// The components a path comparison sees: a leading separator as a root of
// its own, then every piece between separators that is not empty.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (!path.empty() && separator(path.front())) components.emplace_back("/");
  while (!path.empty()) {
    const auto end = std::find_if(path.begin(), path.end(), separator);
    const auto length = static_cast<std::size_t>(end - path.begin());
    if (length > 0) components.push_back(path.substr(0, length));
    path.remove_prefix(std::min(length + 1, path.size()));
  }
  return components;
}

}  // namespace

bool same_library_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

Result<void, std::string> save_settings(LauncherState& launcher, Settings settings) {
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
  const std::string_view trimmed = trim_unicode_white_space(path);
  if (trimmed.empty()) return fail(std::string(NO_LIBRARY_FOLDER));
  const fs::path root = library_root(fs::path(trimmed));
  if (auto made = make_library(root); !made) {
    return fail(fmt::format("Couldn't make a library at {}: {}", decode_utf8_lossy(root.string()),
                            made.error().to_string()));
  }
  Settings settings = current_settings(launcher);
  const std::string entry = root.string();
  if (std::find(settings.libraries.begin(), settings.libraries.end(), entry) == settings.libraries.end()) {
    settings.libraries.push_back(entry);
  }
  return apply_and_reload(launcher, std::move(settings));
}

Result<void, std::string> remove_library(LauncherState& launcher, std::string_view path) {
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
  std::rotate(libraries.begin(), found, found + 1);
  return apply_and_reload(launcher, std::move(settings));
}

}  // namespace torvane::backend
