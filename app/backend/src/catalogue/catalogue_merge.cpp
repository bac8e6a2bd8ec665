/*
 * Cleans the catalogue fetched from the server and folds it into the engine's list of games.
 * Entries with unusable slugs or channel names are meant to be removed by usable_catalogue before
 * merge_catalogue runs, as the merge does not check them again. The merge updates or adds each
 * listed game, then drops unlisted ones that are neither installed nor busy, and sorts what
 * remains.
 */
#include "torvane/backend/catalogue/catalogue_merge.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "torvane/core/validate.hpp"

namespace torvane::backend {

namespace {

constexpr std::string_view DEFAULT_CHANNEL = "stable";

bool is_usable_channel_name(std::string_view name) {
  return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool is_playable(const client::ChannelInfoMap& channels, std::string_view name) {
  auto found = channels.find(name);
  return found != channels.end() && found->second.playable;
}

}  // namespace

std::vector<client::GameInfo> usable_catalogue(std::vector<client::GameInfo> catalogue) {
  std::erase_if(catalogue, [](const client::GameInfo& game) { return !core::is_valid_slug(game.slug); });
  for (client::GameInfo& game : catalogue) {
    // A game whose channels are all removed stays in the catalogue with an empty map.
    std::erase_if(game.channels, [](const auto& channel) { return !is_usable_channel_name(channel.first); });
  }
  return catalogue;
}

// Tries the current choice, then the default channel, then the first playable one in map order.
// With nothing playable the choice is returned unchanged, so it is not lost while its channel is
// away.
std::string choose_channel(const std::string& chosen, const client::ChannelInfoMap& channels) {
  if (is_playable(channels, chosen)) return chosen;
  if (is_playable(channels, DEFAULT_CHANNEL)) return std::string(DEFAULT_CHANNEL);
  for (const auto& [name, info] : channels) {
    if (info.playable) return name;
  }
  return chosen;
}

void merge_catalogue(EngineState& engine, const std::vector<client::GameInfo>& catalogue) {
  std::set<std::string_view> listed;
  for (const client::GameInfo& game : catalogue) listed.insert(game.slug);

  // Slug to position, the first entry of a slug winning as in find_game.
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(engine.games.size() + catalogue.size());
  for (std::size_t i = 0; i < engine.games.size(); ++i) index.try_emplace(engine.games[i].slug, i);

  for (const client::GameInfo& game : catalogue) {
    // The size before the push is the position the new entry will get: with 3 games, a new slug
    // maps to 3 and is then pushed to index 3.
    auto [at, added] = index.try_emplace(game.slug, engine.games.size());
    if (added) {
      GameEntry fresh;
      fresh.slug = game.slug;
      engine.games.push_back(std::move(fresh));
    }
    // Taken only after the push, which may reallocate the vector and leave earlier pointers
    // dangling.
    GameEntry* entry = &engine.games[at->second];
    entry->name = game.name;
    entry->visibility = game.visibility;
    entry->channels = game.channels;
    // An installed game keeps its channel whatever the catalogue says.
    if (!entry->location) entry->channel = choose_channel(entry->channel, entry->channels);
  }

  // From here on the positions in `index` no longer hold, so it must not be used again.
  std::erase_if(engine.games, [&](const GameEntry& entry) {
    return !listed.contains(entry.slug) && !entry.location && !entry.job;
  });
  for (GameEntry& entry : engine.games) {
    // An unlisted game that was kept, being installed or busy, has no channels to offer;
    // pointer_jobs then skips it.
    if (!listed.contains(entry.slug)) entry.channels.clear();
  }
  if (engine.games.size() >= 2) sort_games_by_name(engine.games);
}

}  // namespace torvane::backend
