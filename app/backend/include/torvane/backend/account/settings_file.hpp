#pragma once
// The file "settings.json" in the application data folder: how start-up reads
// it and how it is written. Writes are durable: the sibling settings.tmp is
// made 0600, flushed and renamed over the file, and the folder is flushed.

#include <filesystem>
#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/state/settings.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

inline constexpr std::string_view SETTINGS_FILE_NAME = "settings.json";
// Where the first write keeps a settings.json that did not parse.
inline constexpr std::string_view BROKEN_SETTINGS_SUFFIX = ".broken";

// What start-up read: the parsed settings, or the defaults when the file is
// missing, unreadable or invalid; `broken` only for a file that was read but
// did not parse.
struct LoadedSettings {
  Settings settings;
  bool broken = false;
};

// Reads the file as it is; nothing is normalised, reported or written.
LoadedSettings load_settings_file(const std::filesystem::path& path);

// Start-up's settings: settings.json of the folder read, normalised, and given
// the folder's "library" when no library is left (in memory only).
LoadedSettings load_startup_settings(const std::filesystem::path& app_data_folder);

// Writes the file form; a failure is the failed operation's system text and
// leaves the file as it was.
Result<void, std::string> write_settings_file(const std::filesystem::path& path, const Settings& settings);

// The launcher's one writer of its settings file (apply_settings, set_hidden):
// before the first write over a file that did not parse at start-up, that file
// is kept as settings.json.broken beside it (replacing an older one) and a
// line on standard error says so. May be called under the engine lock.
Result<void, std::string> write_launcher_settings(LauncherState& launcher, const Settings& settings);

}  // namespace torvane::backend
