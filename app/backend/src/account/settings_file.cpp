/*
 * Loads the settings with defaults as the fallback, and saves them without losing a file that did
 * not parse. Loading reports such a file through a flag next to the settings; startup loading also
 * normalizes them and makes sure there is a library. Saving through the launcher looks at its own
 * broken flag first, moves the bad file aside if it is set, and only then writes.
 */
#include "torvane/backend/account/settings_file.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "torvane/backend/account/settings_rules.hpp"
#include "torvane/base/text.hpp"
#include "torvane/sys/app_data.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::backend {

namespace {

// Far beyond any settings the page can make; a larger file counts as unreadable.
constexpr std::uint64_t MAX_SETTINGS_BYTES = 16u << 20;

// `+=` on a path appends without a separator, where `/=` would start a new component, so the copy
// lies in the same folder as the original.
std::filesystem::path broken_copy_path(const std::filesystem::path& path) {
  std::filesystem::path kept = path;
  kept += BROKEN_SETTINGS_SUFFIX;
  return kept;
}

// Moves the file that did not parse out of the way of the first write. A
// file gone meanwhile has nothing left to keep.
Result<void, std::string> keep_broken_file(const std::filesystem::path& path) {
  const std::filesystem::path kept = broken_copy_path(path);
  auto moved = sys::rename_replace(path, kept);
  if (!moved) {
    if (moved.error().not_found()) return {};
    return fail(moved.error().to_string());
  }
  fmt::print(stderr, "torvane: {} could not be read; it was kept as {} before the settings were saved\n",
             decode_utf8_lossy(path.native()), decode_utf8_lossy(kept.native()));
  return {};
}

}  // namespace

LoadedSettings load_settings_file(const std::filesystem::path& path) {
  auto bytes = sys::read_file(path, MAX_SETTINGS_BYTES);
  // The flag stays clear when nothing could be read, as with a missing file; it is set only for
  // bytes that were read but did not parse.
  if (!bytes) return {default_settings(), false};
  auto parsed = parse_settings(*bytes);
  if (!parsed) return {default_settings(), true};
  return {std::move(*parsed), false};
}

LoadedSettings load_startup_settings(const std::filesystem::path& app_data_folder) {
  LoadedSettings loaded = load_settings_file(app_data_folder / SETTINGS_FILE_NAME);
  // Normalizing must come before the empty check, because it drops blank entries: a list holding
  // just " " becomes empty here and then gets the built-in library.
  loaded.settings = normalize_settings(std::move(loaded.settings));
  if (loaded.settings.libraries.empty()) {
    loaded.settings.libraries.push_back(builtin_library(app_data_folder));
  }
  return loaded;
}

Result<void, std::string> write_settings_file(const std::filesystem::path& path, const Settings& settings) {
  auto written = sys::write_private_file(path, settings_file_json(settings));
  if (!written) return fail(written.error().to_string());
  return {};
}

Result<void, std::string> write_launcher_settings(LauncherState& launcher, const Settings& settings) {
  return launcher.settings_file_broken.with([&](bool& broken) -> Result<void, std::string> {
    if (broken) {
      TORVANE_TRY_VOID(keep_broken_file(launcher.settings_path()));
      // Cleared only once the move has succeeded. If the move fails, the macro returns early,
      // nothing is written over the bad file, and the next save tries the move again. If just the
      // write fails, the copy is already kept and is not moved again.
      broken = false;
    }
    return write_settings_file(launcher.settings_path(), settings);
  });
}

}  // namespace torvane::backend
