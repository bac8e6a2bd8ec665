/*
 * Provides lookups and edits on the engine state and its game entries. Nothing here takes a lock,
 * so shared state must be reached through with_engine first. find_game returns a pointer into the
 * games vector, which must not be kept across a sort or a change that moves the entries.
 */
#include "torvane/backend/engine_state.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "torvane/backend/name_order.hpp"
#include "torvane/core/platform.hpp"

namespace torvane::backend {

GameEntry* EngineState::find_game(std::string_view slug) {
  auto found = std::find_if(games.begin(), games.end(), [&](const GameEntry& game) { return game.slug == slug; });
  return found == games.end() ? nullptr : &*found;
}

const GameEntry* EngineState::find_game(std::string_view slug) const {
  // The cast drops const only to share the search, which writes nothing.
  return const_cast<EngineState*>(this)->find_game(slug);
}

void post_message(EngineState& engine, std::string text) {
  // The id goes up by one with each message that replaces another, so the same text posted twice
  // still differs. It starts at 1 when there is no message.
  const std::uint64_t id = engine.message ? engine.message->id + 1 : 1;
  engine.message = UserMessage{id, std::move(text)};
}

void set_installed_manifest(GameEntry& entry, const std::optional<core::Manifest>& manifest) {
  if (!manifest) {
    entry.installed_version.reset();
    entry.installed_size = 0;
    entry.launch.reset();
    return;
  }
  entry.installed_version = manifest->version;
  // The 64-bit start value sets the type of the running sum; a plain 0 would cut it down to int.
  entry.installed_size = std::accumulate(manifest->files.begin(), manifest->files.end(), std::uint64_t{0},
                                         [](std::uint64_t sum, const core::FileEntry& file) { return sum + file.size; });
  entry.launch = manifest->launch;
}

std::string_view game_platform(const GameEntry& entry) {
  return entry.platform ? std::string_view(*entry.platform) : core::NATIVE_PLATFORM;
}

bool platform_available(const GameEntry& entry) {
  // With no latest build known, nothing speaks against the platform yet.
  if (!entry.latest) return true;
  return client::build_for_platform(*entry.latest, game_platform(entry)).has_value();
}

void sort_games_by_name(std::vector<GameEntry>& games) {
  if (games.size() < 2) return;
  // Keys are made once per game and indices are sorted in place of entries: "beta", "Alpha" gives
  // the order 1, 0. Being stable, the sort leaves games with equal keys in their earlier order.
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
