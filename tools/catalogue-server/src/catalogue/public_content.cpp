/*
 * Decides what the public CDN may hand out, by reading the catalogue records and changing nothing
 * in them. Pointers are judged by game and channel, while manifests and chunks are judged by the
 * build alone, so a chunk that a private and a public build share counts as public. The single
 * lookups ask about one name, key or hash, and public_content gathers the same things for the
 * whole catalogue.
 */
#include "catalogue/public_content.hpp"

#include "torvane/catalogue_server/names.hpp"

namespace torvane::catalogue_server {
namespace {

// A private build is reached only through the grant, whatever its state.
bool on_public_cdn(const Build& build) { return !build.is_private; }

// The manifest keys a build's records name: its own and each platform's.
template <class Visit>
void for_each_manifest_key(const Build& build, Visit&& visit) {
  visit(build.own.manifest_key);
  for (const auto& [platform, entry] : build.platforms) visit(entry.manifest_key);
}

}  // namespace

// Sets *game only when the channel is found, so a caller must not rely on it after a null result.
// Both pointers lead into records and last only as long as those entries do.
const Channel* find_channel(const CatalogueRecords& records, std::string_view slug, std::string_view channel,
                            const Game** game) {
  auto found_game = records.games.find(std::string(slug));
  if (found_game == records.games.end()) return nullptr;
  auto found = found_game->second.channels.find(std::string(channel));
  if (found == found_game->second.channels.end()) return nullptr;
  if (game != nullptr) *game = &found_game->second;
  return &found->second;
}

std::optional<ChannelPointer> find_pointer(const CatalogueRecords& records, std::string_view slug,
                                           std::string_view channel) {
  const Channel* found = find_channel(records, slug, channel);
  if (found == nullptr) return std::nullopt;
  // Builds are keyed by slug and version; a channel whose version has no build record gives no
  // pointer.
  auto build = records.builds.find({std::string(slug), found->version});
  if (build == records.builds.end()) return std::nullopt;
  return ChannelPointer{std::string(slug), std::string(channel), build->second.build};
}

std::optional<ChannelPointer> find_public_pointer(const CatalogueRecords& records, std::string_view slug,
                                                  std::string_view channel) {
  if (!is_slug(slug) || !is_label(channel)) return std::nullopt;
  const Game* game = nullptr;
  const Channel* found = find_channel(records, slug, channel, &game);
  // A restricted channel is not there for the public routes.
  if (found == nullptr || !is_public(*game, *found)) return std::nullopt;
  return find_pointer(records, slug, channel);
}

bool is_public_manifest(const CatalogueRecords& records, std::string_view key) {
  for (const auto& [id, stored] : records.builds) {
    if (!on_public_cdn(stored.build)) continue;
    bool named = false;
    for_each_manifest_key(stored.build, [&](const std::string& own) { named = named || own == key; });
    if (named) return true;
  }
  return false;
}

bool is_public_chunk(const CatalogueRecords& records, std::string_view hash) {
  for (const auto& [id, stored] : records.builds) {
    if (on_public_cdn(stored.build) && stored.chunks.contains(std::string(hash))) return true;
  }
  return false;
}

PublicContent public_content(const CatalogueRecords& records) {
  PublicContent content;
  for (const auto& [slug, game] : records.games) {
    for (const auto& [name, channel] : game.channels) {
      // Slugs and names from the records pass the same checks as a request's, so a restricted
      // channel, or one without a build, is left out.
      if (auto pointer = find_public_pointer(records, slug, name)) content.pointers.push_back(std::move(*pointer));
    }
  }
  for (const auto& [id, stored] : records.builds) {
    if (!on_public_cdn(stored.build)) continue;
    for_each_manifest_key(stored.build, [&](const std::string& key) {
      // Checked here because is_public_manifest compares keys without asking whether they are
      // valid; the sets also merge a key or chunk that several builds name.
      if (is_manifest_key(key)) content.manifest_keys.insert(key);
    });
    for (const auto& hash : stored.chunks) {
      if (is_content_hash(hash)) content.chunks.insert(hash);
    }
  }
  return content;
}

}  // namespace torvane::catalogue_server
