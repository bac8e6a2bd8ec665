/*
 * Asks the server which version each game's channel points to and estimates the download for it.
 * The work list is copied out of the engine first, so that the waits for network and disk happen
 * outside engine access; each result is stored by slug afterwards, when the game may already be
 * gone. Games are handled one after another, and a failure with one does not stop the rest.
 */
#include "torvane/backend/catalogue/latest_pointers.hpp"

#include <utility>
#include <vector>

#include "torvane/backend/state/error_message.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/client/remote/catalogue.hpp"
#include "torvane/client/remote/content.hpp"
#include "torvane/runtime/blocking.hpp"

namespace torvane::backend {

namespace {

using client::ClientError;

// A copy of what one lookup needs, so that it stays valid while the engine's games change.
struct PointerJob {
  std::string slug;
  std::string channel;
  std::optional<client::GameDirs> dirs;  // when installed
  // The folders an install would use: the installed game's, else those in
  // the library chosen for its install or the default one; its chunk cache
  // may hold chunks of an interrupted download.
  std::optional<client::GameDirs> install_dirs;
  std::string platform;
};

std::optional<client::GameDirs> dirs_in(const std::string& root, const std::string& slug) {
  auto found = client::game_dirs(root, slug);
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::vector<PointerJob> pointer_jobs(LauncherState& launcher) {
  return launcher.with_engine([](EngineState& engine) {
    std::vector<PointerJob> jobs;
    jobs.reserve(engine.games.size());
    for (const GameEntry& game : engine.games) {
      // A game with a job running is left out, and so is one whose chosen channel is missing or
      // not playable; their stored pointers stay as they are.
      if (game.job) continue;
      auto channel = game.channels.find(game.channel);
      if (channel == game.channels.end() || !channel->second.playable) continue;
      std::optional<client::GameDirs> dirs = installed_dirs(game);
      std::optional<client::GameDirs> install_dirs = dirs;
      // Only a game without a location gets folders from a library. An installed one keeps its
      // own, even if they could not be determined and are empty.
      if (!game.location) {
        if (game.install_target) {
          install_dirs = dirs_in(game.install_target->root, game.slug);
        } else if (!engine.settings.libraries.empty()) {
          install_dirs = dirs_in(engine.settings.libraries.front(), game.slug);
        }
      }
      jobs.push_back({game.slug, game.channel, std::move(dirs), std::move(install_dirs), std::string(game_platform(game))});
    }
    return jobs;
  });
}

// Whether the pointer's version needs an estimate: not yet made for it, and
// not the installed version. A game gone meanwhile needs none.
bool needs_estimate(LauncherState& launcher, const std::string& slug, const std::string& version) {
  return launcher.with_engine([&](EngineState& engine) {
    const GameEntry* game = engine.find_game(slug);
    if (game == nullptr) return false;
    if (game->download_estimate && game->download_estimate->version == version) return false;
    // For a game that is not installed the optional is empty and compares unequal to any version,
    // so an estimate is needed.
    return game->installed_version != version;
  });
}

// Against the installed manifest; one that cannot be read counts as none.
asio::awaitable<std::optional<DownloadEstimate>> estimate_download(LauncherState& launcher, const PointerJob& job,
                                                                   core::Manifest next) {
  // The lambda owns copies of the folders and the moved manifest, since it runs on the blocking
  // pool; reading the installed manifest is file work.
  auto against_installed = [dirs = job.dirs, install_dirs = job.install_dirs, next = std::move(next)] {
    std::optional<core::Manifest> installed;
    if (dirs) {
      if (auto read = client::load_manifest_json(*dirs)) installed = std::move(*read);
    }
    return estimate_install(installed, next, install_dirs);
  };
  auto estimate = co_await runtime::run_blocking(launcher.blocking_executor(), std::move(against_installed));
  // No result from the pool counts as no estimate, not as a problem to report.
  if (!estimate) co_return std::nullopt;
  co_return std::move(*estimate);
}

void store_pointer(LauncherState& launcher, const std::string& slug, client::ChannelPointer pointer,
                   std::optional<DownloadEstimate> estimate) {
  launcher.with_engine([&](EngineState& engine) {
    // Looked up afresh, because the game may have been removed or moved within the list during the
    // awaits.
    GameEntry* game = engine.find_game(slug);
    if (game == nullptr) return;
    game->latest = std::move(pointer);
    // An older estimate is not erased when a new one is missing. It carries its own version, so
    // needs_estimate sees the mismatch and the next pass tries again.
    if (estimate) game->download_estimate = std::move(estimate);
  });
  launcher.notify_changed();
}

}  // namespace

asio::awaitable<std::optional<std::string>> update_latest_pointers(std::shared_ptr<LauncherState> launcher,
                                                                   std::shared_ptr<client::RemoteClient> remote,
                                                                   bool forced) {
  std::optional<std::string> first_problem;
  // Only the first failure is kept for the caller; later ones are dropped, but the loop goes on.
  auto keep = [&](const ClientError& error) {
    if (!first_problem) first_problem = error_message(error);
  };

  for (PointerJob& job : pointer_jobs(*launcher)) {
    auto lookup = forced ? client::fetch_channel_pointer(*remote, job.slug, job.channel)
                         : client::fetch_cached_channel_pointer(*remote, job.slug, job.channel);
    auto pointer = co_await std::move(lookup);
    if (!pointer) {
      // A channel without a pointer is not a problem worth showing, so NotFound is passed over. On
      // any failure the game keeps the pointer it had.
      if (!pointer.error().is<ClientError::NotFound>()) keep(pointer.error());
      continue;
    }

    std::optional<DownloadEstimate> estimate;
    if (needs_estimate(*launcher, job.slug, pointer->version)) {
      auto manifest = co_await client::fetch_manifest(*remote, *pointer, job.platform);
      if (manifest) {
        estimate = co_await estimate_download(*launcher, job, std::move(*manifest));
      } else if (!manifest.error().is<ClientError::NoBuild>()) {
        keep(manifest.error());
      }
    }
    // Runs even when the manifest failed, so the newest version is recorded without waiting for an
    // estimate.
    store_pointer(*launcher, job.slug, std::move(*pointer), std::move(estimate));
  }
  co_return first_problem;
}

}  // namespace torvane::backend
