#include "torvane/backend/library/libraries.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "torvane/backend/play/adoption.hpp"
#include "torvane/backend/play/watcher.hpp"
#include "torvane/base/text.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/library.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/core/validate.hpp"
#include "torvane/runtime/spawn.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::backend {

namespace {

namespace fs = std::filesystem;

// --- prepare_chosen_library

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

// --- load_libraries, phase 1: the scan

struct Scan {
  std::vector<LibraryView> views;
  std::vector<GameEntry> games;  // scan order
};

// The library when its record can be read and is of a format this launcher knows.
std::optional<Library> usable_library(const fs::path& root) {
  auto read = client::read_library_file(root);
  if (!read || !*read) return std::nullopt;
  return std::move(**read);
}

// The install records of a library's state folder; none when the folder
// cannot be listed or one record cannot be read. Entries whose name or
// recorded game is not a valid slug count as having no record, and so does a
// damaged record, left for the install that sets it aside: one stray folder
// must not hide the library's other games.
std::optional<std::vector<client::InstallState>> read_install_records(const fs::path& root) {
  auto entries = sys::list_folder(client::state_root(root));
  if (!entries) {
    if (entries.error().not_found()) return std::vector<client::InstallState>{};
    return std::nullopt;
  }
  std::vector<client::InstallState> records;
  for (const sys::FolderEntry& entry : *entries) {
    if (!core::is_valid_slug(entry.name)) continue;
    auto dirs = client::game_dirs(root, entry.name);
    if (!dirs) continue;
    auto record = client::damaged_as_absent(client::read_install_state(*dirs));
    if (!record) return std::nullopt;
    if (!*record || !core::is_valid_slug((*record)->game)) continue;
    records.push_back(std::move(**record));
  }
  client::sort_install_states(records);
  return records;
}

std::optional<std::uint64_t> library_free_bytes(const fs::path& root) {
  auto space = client::free_disk_space(root);
  if (!space) return std::nullopt;
  return space->available;
}

GameEntry scanned_game(const client::InstallState& record, const Library& library, const client::GameDirs& dirs,
                       const sys::ProcessTable& processes) {
  GameEntry game;
  game.slug = record.game;
  game.name = record.name.value_or(record.game);
  game.channel = record.channel;
  game.platform = record.platform;
  game.location = library;
  auto manifest = client::load_manifest_json(dirs);
  set_installed_manifest(game, manifest ? *manifest : std::nullopt);
  if (auto staged = client::read_staged_update(dirs); staged && *staged) {
    game.staged_version = (*staged)->manifest.version;
  }
  game.watch = adopt_running_game(processes, dirs);
  return game;
}

bool already_scanned(const std::vector<GameEntry>& games, std::string_view slug) {
  return std::any_of(games.begin(), games.end(), [&](const GameEntry& game) { return game.slug == slug; });
}

// The built-in library before its first install, which makes its folder:
// it can be chosen, with the free space of the volume that holds the
// application data folder. Any other folder without library.json cannot,
// since it may be the empty mount point of a drive that is not connected.
bool builtin_not_made_yet(const std::string& path, const std::string& builtin) {
  if (path != builtin) return false;
  auto read = client::read_library_file(fs::path(path));
  return read && !*read;
}

void scan_library(const std::string& path, bool is_default, const std::string& builtin,
                  const sys::ProcessTable& processes, Scan& scan) {
  const fs::path root(path);
  const auto library = usable_library(root);
  if (!library) {
    if (builtin_not_made_yet(path, builtin)) {
      scan.views.push_back({path, is_default, true, library_free_bytes(root.parent_path()), 0});
    } else {
      scan.views.push_back({path, is_default, false, std::nullopt, 0});
    }
    return;
  }
  const auto records = read_install_records(root).value_or(std::vector<client::InstallState>{});
  scan.views.push_back({path, is_default, true, library_free_bytes(root), records.size()});
  for (const client::InstallState& record : records) {
    if (already_scanned(scan.games, record.game)) continue;  // the earlier library wins
    auto dirs = client::game_dirs(root, record.game);
    if (!dirs) continue;
    scan.games.push_back(scanned_game(record, *library, *dirs, processes));
  }
}

// --- phase 2: the merge, under the engine lock

// A game adopted from the previous run, whose watcher starts after the merge.
struct Adopted {
  std::string slug;
  std::shared_ptr<ProcessWatch> watch;
};

// A scanned game's watch goes only with a game that is new to the list;
// dropping it leaves the processes running, unwatched by this scan. The
// entry that took the scanned facts, if any.
GameEntry* merge_scanned_game(EngineState& engine, GameEntry scanned, std::vector<Adopted>& adopted) {
  GameEntry* known = engine.find_game(scanned.slug);
  if (!known) {
    if (scanned.watch) adopted.push_back({scanned.slug, scanned.watch});
    engine.games.push_back(std::move(scanned));
    return &engine.games.back();
  }
  // An installed or busy entry keeps its facts; a rescan never refreshes them.
  if (known->location || known->job) return nullptr;
  known->location = std::move(scanned.location);
  known->channel = std::move(scanned.channel);
  known->platform = std::move(scanned.platform);
  known->staged_version = std::move(scanned.staged_version);
  known->installed_version = std::move(scanned.installed_version);
  known->installed_size = scanned.installed_size;
  known->launch = std::move(scanned.launch);
  return known;
}

// A staged update of a game that is not running was left by a launcher that
// ended before it was applied, or while it was being applied: it is applied
// now, before the game is offered to play.
bool waits_for_apply(const GameEntry& game) { return game.location && game.staged_version && !game.watch && !game.job; }

// The library at `root`, given a library.json when it has none.
Result<Library, std::string> made_library(const std::string& root) {
  auto library = client::prepare_library(fs::path(root));
  if (!library) return fail(fmt::format("Couldn't use the library at {}: {}", root, library.error().to_string()));
  return std::move(*library);
}

}  // namespace

Result<Library, std::string> ensure_library(LauncherState& launcher) {
  auto root = launcher.with_engine([](const EngineState& engine) -> std::optional<std::string> {
    if (engine.settings.libraries.empty()) return std::nullopt;
    return engine.settings.libraries.front();
  });
  if (!root) return fail(std::string("Add a library in Settings first."));
  return made_library(*root);
}

Result<Library, std::string> prepare_chosen_library(std::string_view folder) {
  const std::string_view trimmed = trim_unicode_white_space(folder);
  if (trimmed.empty()) return fail(std::string(NO_LIBRARY_FOLDER));
  const fs::path chosen(trimmed);
  // A relative path would name another folder whenever the launcher starts
  // from another working folder.
  if (!chosen.is_absolute()) return fail(std::string(LIBRARY_NOT_ABSOLUTE));
  const fs::path root = library_root(chosen);
  auto library = client::prepare_library(root);
  if (!library) {
    return fail(fmt::format("Couldn't make a library at {}: {}", decode_utf8_lossy(root.string()),
                            library.error().to_string()));
  }
  return std::move(*library);
}

Result<Library, std::string> listed_library(LauncherState& launcher, const std::string& folder) {
  const bool listed = launcher.with_engine([&](EngineState& engine) {
    const auto& libraries = engine.settings.libraries;
    return std::find(libraries.begin(), libraries.end(), folder) != libraries.end();
  });
  if (!listed) return fail(fmt::format("{} isn't one of your libraries.", folder));
  auto library = client::read_library_file(folder);
  if (!library) return fail(library.error().to_string());
  if (!*library) {
    if (folder == launcher.builtin_library()) return made_library(folder);
    return fail(fmt::format("The library at {} isn't there. Is its drive connected?", folder));
  }
  return std::move(**library);
}

void load_libraries(LauncherState& launcher) {
  const auto paths = launcher.with_engine([](const EngineState& engine) { return engine.settings.libraries; });
  const sys::ProcessTable& processes = *launcher.watch_services().processes;
  const std::string builtin = launcher.builtin_library();
  Scan scan;
  for (std::size_t i = 0; i < paths.size(); ++i) scan_library(paths[i], i == 0, builtin, processes, scan);

  std::vector<Adopted> adopted;
  std::vector<std::string> to_apply;
  launcher.with_engine([&](EngineState& engine) {
    for (GameEntry& game : scan.games) {
      const GameEntry* merged = merge_scanned_game(engine, std::move(game), adopted);
      if (merged && waits_for_apply(*merged)) to_apply.push_back(merged->slug);
    }
    sort_games_by_name(engine.games);
    engine.libraries = std::move(scan.views);
  });
  for (Adopted& game : adopted) start_watcher(launcher.shared_from_this(), std::move(game.slug), std::move(game.watch));
  for (std::string& slug : to_apply) {
    runtime::spawn_detached(launcher.io_executor(), launcher.after_exit_task()(launcher.shared_from_this(), std::move(slug)),
                            "apply at load");
  }
  launcher.notify_changed();
}

}  // namespace torvane::backend
