#pragma once
// One game of the launcher's list: what the catalogue says of it, where and
// what is installed, and what is happening to it. Operations here expect the
// caller to hold the engine lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/backend/state/job_progress.hpp"
#include "torvane/backend/state/process_watch.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/library.hpp"
#include "torvane/client/remote/records.hpp"
#include "torvane/core/manifest.hpp"

namespace torvane::backend {

// One usable library folder: its path as the settings list it, and the id
// from its library.json.
using Library = client::LibraryLocation;

// What installing a build would download, and the free space its install asks for.
struct DownloadEstimate {
  std::string version;
  std::uint64_t bytes = 0;   // compressed sizes of the chunks to fetch
  std::uint64_t needed = 0;  // the stage's free-space need, as its check reckons it
};

// The estimate of installing `next` over `installed`, the chunks the chunk
// cache of `install_dirs` holds left out of the need (none: no cache).
DownloadEstimate estimate_install(const std::optional<core::Manifest>& installed, const core::Manifest& next,
                                  const std::optional<client::GameDirs>& install_dirs);

struct GameEntry {
  std::string slug;  // unique in the list, compared byte for byte
  std::string name;
  std::string visibility;  // empty when unknown
  std::string channel = "stable";
  client::ChannelInfoMap channels;
  std::optional<std::string> platform;  // none: the native platform
  std::optional<client::ChannelPointer> latest;
  std::optional<DownloadEstimate> download_estimate;
  std::optional<Library> location;  // none: not installed, whatever else the entry holds
  std::optional<Library> install_target;
  std::optional<std::string> installed_version;
  std::uint64_t installed_size = 0;
  std::optional<std::string> launch;  // the path of the file entry the build's launch target names
  std::optional<std::string> staged_version;
  std::optional<JobProgress> job;  // present exactly while a job task works on the game
  std::optional<std::string> error;
  std::optional<std::string> notice;
  std::shared_ptr<ProcessWatch> watch;  // present while the game runs
  std::optional<std::uint64_t> closing_since;
};

// The installed facts from an installed manifest; none clears them.
// The launch file is the path of the file entry that the manifest's launch
// target matches, never the target's own text.
void set_installed_manifest(GameEntry& entry, const std::optional<core::Manifest>& manifest);

// The game's folders in the library that holds it; none when it is not
// installed. An entry's slug passed the slug rule before it named any
// folder, so the library's location alone decides.
std::optional<client::GameDirs> installed_dirs(const GameEntry& entry);

// The entry's platform, or the native one when it chose none.
std::string_view game_platform(const GameEntry& entry);

// Whether the latest build exists for the entry's platform (true with no latest).
bool platform_available(const GameEntry& entry);

// Stable sort by compare_by_lowercase_name on `name`; each name is lower-cased once.
void sort_games_by_name(std::vector<GameEntry>& games);

}  // namespace torvane::backend
