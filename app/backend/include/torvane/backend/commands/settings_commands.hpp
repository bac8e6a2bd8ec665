#pragma once
// The settings page's commands: saving the settings, hiding games, and the
// list of library folders. Each runs at once on the calling thread.

#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/state/settings.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

inline constexpr std::string_view LIBRARY_IN_USE = "Uninstall the games in that library first.";
inline constexpr std::string_view LAST_LIBRARY = "You need at least one library.";
inline constexpr std::string_view NOT_A_LISTED_LIBRARY = "That isn't one of your libraries.";

// Only the address, the interval and automatic updates come from `settings`;
// libraries, launch commands and hidden games stay as they are.
Result<void, std::string> save_settings(LauncherState& launcher, Settings settings);

// Writes settings.json under the engine lock; nothing else changes.
Result<void, std::string> set_hidden(LauncherState& launcher, std::string_view slug, bool hidden);

// Makes the chosen folder a library (prepare_chosen_library: a folder that
// holds other things and no library.json gets it in its subfolder
// "Torvane"; a blank or relative path is refused before anything is
// written), then lists it last unless it is listed already.
Result<void, std::string> add_library(LauncherState& launcher, std::string_view path);

// Removes the entries equal to `path`; refused while an installed game lies
// in that library (paths compared component by component) or when fewer than
// two libraries are listed.
Result<void, std::string> remove_library(LauncherState& launcher, std::string_view path);

Result<void, std::string> set_default_library(LauncherState& launcher, std::string_view path);

// Whether two library paths name the same folder: "/" and "\" alike, doubled
// and trailing separators ignored, letter case kept.
bool same_library_path(std::string_view a, std::string_view b);

}  // namespace torvane::backend
