#include "torvane/backend/state/game_entry.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "torvane/backend/state/name_order.hpp"
#include "torvane/client/install/staging.hpp"
#include "torvane/core/platform.hpp"
#include "torvane/core/validate.hpp"

namespace torvane::backend {

namespace {

// The path of the file entry that the launch target names. The target is
// matched without regard to ASCII letter case, so its own text may differ
// from the file's name on disk; none when no entry matches.
std::optional<std::string> launch_file_path(const core::Manifest& manifest) {
  if (!manifest.launch) return std::nullopt;
  const std::string key = core::lowercase_ascii(*manifest.launch);
  for (const core::FileEntry& file : manifest.files) {
    if (core::lowercase_ascii(file.path) == key) return file.path;
  }
  return std::nullopt;
}

}  // namespace

DownloadEstimate estimate_install(const std::optional<core::Manifest>& installed, const core::Manifest& next,
                                  const std::optional<client::GameDirs>& install_dirs) {
  std::optional<std::filesystem::path> cache;
  if (install_dirs) cache = install_dirs->chunk_cache();
  client::UpdateEstimate estimate = client::estimate_update(installed, next, cache);
  return DownloadEstimate{std::move(estimate.version), estimate.download_bytes, estimate.needed_bytes};
}

void set_installed_manifest(GameEntry& entry, const std::optional<core::Manifest>& manifest) {
  if (!manifest) {
    entry.installed_version.reset();
    entry.installed_size = 0;
    entry.launch.reset();
    return;
  }
  entry.installed_version = manifest->version;
  entry.installed_size = std::accumulate(manifest->files.begin(), manifest->files.end(), std::uint64_t{0},
                                         [](std::uint64_t sum, const core::FileEntry& file) { return sum + file.size; });
  entry.launch = launch_file_path(*manifest);
}

std::optional<client::GameDirs> installed_dirs(const GameEntry& entry) {
  if (!entry.location) return std::nullopt;
  auto dirs = client::game_dirs(entry.location->root, entry.slug);
  if (!dirs) return std::nullopt;
  return std::move(*dirs);
}

std::string_view game_platform(const GameEntry& entry) {
  return entry.platform ? std::string_view(*entry.platform) : core::NATIVE_PLATFORM;
}

bool platform_available(const GameEntry& entry) {
  if (!entry.latest) return true;
  return client::build_for_platform(*entry.latest, game_platform(entry)).has_value();
}

void sort_games_by_name(std::vector<GameEntry>& games) {
  if (games.size() < 2) return;
  std::vector<std::string> keys;
  keys.reserve(games.size());
  for (const GameEntry& game : games) keys.push_back(lowercase_name(game.name));
  std::vector<std::size_t> order(games.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<GameEntry> sorted;
  sorted.reserve(games.size());
  for (const std::size_t index : order) sorted.push_back(std::move(games[index]));
  games = std::move(sorted);
}

}  // namespace torvane::backend
