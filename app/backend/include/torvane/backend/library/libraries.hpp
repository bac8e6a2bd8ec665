#pragma once
// The library folders of the settings: making a library of a folder the
// user chose, choosing and preparing the library of an install, and
// rereading every library from disk into the engine state.

#include <string>
#include <string_view>

#include "torvane/backend/state/game_entry.hpp"
#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

inline constexpr std::string_view LIBRARY_SUBFOLDER = "Torvane";
inline constexpr std::string_view NO_LIBRARY_FOLDER = "Choose a folder for the library.";
inline constexpr std::string_view LIBRARY_NOT_ABSOLUTE = "A library folder must be an absolute path.";

// The library of a folder the user chose, white space trimmed from both
// ends: the folder itself when it is empty, cannot be listed or is a library
// already; else its subfolder "Torvane", so that a library never mixes with
// the user's own files. Its library.json is made when it has none. A path
// that is blank or not absolute is refused before anything is written;
// otherwise "Couldn't make a library at {}: {}".
Result<Library, std::string> prepare_chosen_library(std::string_view folder);

// A library the settings list byte for byte and whose library.json can be
// used, as an install into it needs it: "{} isn't one of your libraries.",
// "The library at {} isn't there. Is its drive connected?", or the text of
// the record's read failure. The built-in library without library.json is
// made as ensure_library makes one.
Result<Library, std::string> listed_library(LauncherState& launcher, const std::string& folder);

// The first library of the settings, given a library.json when it has none.
// "Add a library in Settings first." or "Couldn't use the library at {}: {}".
Result<Library, std::string> ensure_library(LauncherState& launcher);

// Scans every library without the engine lock, then merges under it: the
// library views, installed games not yet known, install facts for games
// known only from the catalogue. A new game whose running.json names
// processes that still live is taken over again, with a watcher of its own.
// Reports nothing; a library that cannot be read shows as unavailable or
// with no games. Signals `changed`.
void load_libraries(LauncherState& launcher);

}  // namespace torvane::backend
