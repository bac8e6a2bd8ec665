#include "torvane/catalogue_server/player_catalogue.hpp"

#include <fmt/core.h>

#include "catalogue/cdn_folder.hpp"
#include "catalogue/public_content.hpp"
#include "store/catalogue_file.hpp"
#include "torvane/catalogue_server/names.hpp"

namespace torvane::catalogue_server {
namespace {

std::string access_key(std::string_view slug, std::string_view channel) {
  return fmt::format("{}/{}", slug, channel);
}

// A studio's members play every game and branch of it.
bool in_studio_of(const CatalogueRecords& records, const User& viewer, const Game& game) {
  if (game.studio.empty()) return false;
  auto studio = records.studios.find(game.studio);
  return studio != records.studios.end() && studio->second.members.contains(viewer.email);
}

}  // namespace

bool PlayerCatalogue::empty() const {
  return file_->read([](const CatalogueRecords& records) { return records.games.empty(); });
}

bool PlayerCatalogue::has_game(std::string_view slug) const {
  return file_->read([&](const CatalogueRecords& records) { return records.games.contains(std::string(slug)); });
}

Result<std::filesystem::path, std::string> PlayerCatalogue::write_cdn_folder() const {
  const CdnFolder cdn(file_->folder());
  TORVANE_TRY_VOID(file_->hold([&](const CatalogueRecords& records) { return cdn.write(records, true); }));
  return cdn.root();
}

std::optional<Game> PlayerCatalogue::game(std::string_view slug) const {
  return file_->read([&](const CatalogueRecords& records) -> std::optional<Game> {
    auto found = records.games.find(std::string(slug));
    if (found == records.games.end()) return std::nullopt;
    return found->second;
  });
}

Result<void, std::string> PlayerCatalogue::add_game(Game game) {
  if (!is_slug(game.slug)) return fail(fmt::format("invalid game slug {}", game.slug));
  for (const auto& [name, channel] : game.channels) {
    if (!is_label(name) || name != channel.name) return fail(fmt::format("invalid channel {}", name));
  }
  return file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    records.games[game.slug] = std::move(game);
    return {};
  });
}

Result<void, std::string> PlayerCatalogue::add_channel(std::string_view slug, Channel channel) {
  if (!is_label(channel.name)) return fail(fmt::format("invalid channel {}", channel.name));
  return file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    auto game = records.games.find(std::string(slug));
    if (game == records.games.end()) return fail(fmt::format("no game {}", slug));
    auto name = channel.name;
    game->second.channels[name] = std::move(channel);
    return {};
  });
}

Result<void, std::string> PlayerCatalogue::add_user(std::string email, std::string name) {
  return file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    auto& user = records.users[email];
    user.email = std::move(email);
    user.name = std::move(name);
    return {};
  });
}

Result<void, std::string> PlayerCatalogue::give_access(std::string_view email, std::string_view slug,
                                                       std::string_view channel) {
  return file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    auto user = records.users.find(std::string(email));
    if (user == records.users.end()) return fail(fmt::format("no user {}", email));
    user->second.channels.insert(access_key(slug, channel));
    return {};
  });
}

Result<void, std::string> PlayerCatalogue::add_build(Build build, std::set<std::string> chunks) {
  if (!is_slug(build.game) || !is_label(build.version)) {
    return fail(fmt::format("invalid build {} {}", build.game, build.version));
  }
  return file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    if (!records.games.contains(build.game)) return fail(fmt::format("no game {}", build.game));
    auto key = std::make_pair(build.game, build.version);
    records.builds[key] = StoredBuild{std::move(build), std::move(chunks)};
    return {};
  });
}

Result<void, std::string> PlayerCatalogue::point_channel(std::string_view slug, std::string_view channel,
                                                         std::string_view version) {
  return file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    auto game = records.games.find(std::string(slug));
    if (game == records.games.end()) return fail(fmt::format("no game {}", slug));
    auto found = game->second.channels.find(std::string(channel));
    if (found == game->second.channels.end()) return fail(fmt::format("no channel {}/{}", slug, channel));
    if (!records.builds.contains({std::string(slug), std::string(version)})) {
      return fail(fmt::format("no build {} {}", slug, version));
    }
    found->second.version = std::string(version);
    return {};
  });
}

std::optional<User> PlayerCatalogue::user(std::string_view email) const {
  return file_->read([&](const CatalogueRecords& records) -> std::optional<User> {
    auto found = records.users.find(std::string(email));
    if (found == records.users.end()) return std::nullopt;
    return found->second;
  });
}

std::vector<GameView> PlayerCatalogue::visible_games(const User* viewer) const {
  return file_->read([&](const CatalogueRecords& records) {
    std::vector<GameView> views;
    for (const auto& [slug, game] : records.games) {
      GameView view{game.slug, game.name, game.visibility, {}};
      bool member_of_any = false;
      for (const auto& [name, channel] : game.channels) {
        auto build = records.builds.find({slug, channel.version});
        if (build == records.builds.end()) continue;
        bool open = is_public(game, channel);
        bool member = viewer != nullptr && (viewer->channels.contains(access_key(slug, name)) ||
                                            in_studio_of(records, *viewer, game));
        member_of_any = member_of_any || member;
        if (!open && !member && !channel.joinable) continue;
        ChannelView channel_view;
        channel_view.name = name;
        channel_view.version = channel.version;
        channel_view.total_size = build->second.build.own.total_size;
        channel_view.published_at = build->second.build.published_at;
        channel_view.access = channel.access;
        channel_view.is_private = !open;
        channel_view.playable = open || member;
        channel_view.can_join = channel.joinable && viewer != nullptr && !member;
        view.channels.push_back(std::move(channel_view));
      }
      // A private game shows only to the people given one of its channels.
      if (game.is_private() && !member_of_any) continue;
      views.push_back(std::move(view));
    }
    return views;
  });
}

GrantScope PlayerCatalogue::grant_scope(const User& viewer) const {
  return file_->read([&](const CatalogueRecords& records) {
    GrantScope scope;
    for (const auto& [slug, game] : records.games) {
      for (const auto& [name, channel] : game.channels) {
        if (!is_public(game, channel) &&
            (viewer.channels.contains(access_key(slug, name)) || in_studio_of(records, viewer, game))) {
          scope[slug].insert(name);
        }
      }
    }
    return scope;
  });
}

std::optional<ChannelPointer> PlayerCatalogue::pointer(std::string_view slug, std::string_view channel) const {
  return file_->read([&](const CatalogueRecords& records) { return find_pointer(records, slug, channel); });
}

std::optional<ChannelPointer> PlayerCatalogue::public_pointer(std::string_view slug, std::string_view channel) const {
  return file_->read([&](const CatalogueRecords& records) { return find_public_pointer(records, slug, channel); });
}

std::optional<bool> PlayerCatalogue::channel_restricted(std::string_view slug, std::string_view channel) const {
  return file_->read([&](const CatalogueRecords& records) -> std::optional<bool> {
    const Game* game = nullptr;
    const Channel* found = find_channel(records, slug, channel, &game);
    if (found == nullptr) return std::nullopt;
    return !is_public(*game, *found);
  });
}

std::string PlayerCatalogue::join(std::string_view email, std::string_view slug, std::string_view channel) {
  std::string outcome;
  auto changed = file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    auto user = records.users.find(std::string(email));
    if (user == records.users.end()) return fail(outcome = "missing");
    const Channel* found = find_channel(records, slug, channel);
    if (found == nullptr) return fail(outcome = "missing");
    if (!found->joinable) return fail(outcome = "refused");
    user->second.channels.insert(access_key(slug, channel));
    return {};
  });
  if (changed) return "";
  return outcome.empty() ? "refused" : outcome;
}

std::optional<Build> PlayerCatalogue::build(std::string_view game, std::string_view version) const {
  return file_->read([&](const CatalogueRecords& records) -> std::optional<Build> {
    auto found = records.builds.find({std::string(game), std::string(version)});
    if (found == records.builds.end()) return std::nullopt;
    return found->second.build;
  });
}

bool PlayerCatalogue::manifest_is_public(std::string_view key) const {
  return file_->read([&](const CatalogueRecords& records) { return is_public_manifest(records, key); });
}

bool PlayerCatalogue::chunk_is_public(std::string_view hash) const {
  return file_->read([&](const CatalogueRecords& records) { return is_public_chunk(records, hash); });
}

bool PlayerCatalogue::build_has_chunk(std::string_view game, std::string_view version, std::string_view hash) const {
  return file_->read([&](const CatalogueRecords& records) {
    auto found = records.builds.find({std::string(game), std::string(version)});
    return found != records.builds.end() && found->second.chunks.contains(std::string(hash));
  });
}

bool PlayerCatalogue::private_build_of_game_has_chunk(std::string_view game, std::string_view hash) const {
  return file_->read([&](const CatalogueRecords& records) {
    for (auto at = records.builds.lower_bound({std::string(game), std::string()});
         at != records.builds.end() && at->first.first == game; ++at) {
      const Build& build = at->second.build;
      if (build.is_private && !build.draft && at->second.chunks.contains(std::string(hash))) return true;
    }
    return false;
  });
}

}  // namespace torvane::catalogue_server
