// The catalogue's studio records and the studio's side of its builds:
// committed drafts, moving branches to versions, and exposing a version's
// chunks on the public CDN.

#include <algorithm>

#include <fmt/core.h>

#include "torvane/catalogue_server/catalogue.hpp"
#include "torvane/catalogue_server/names.hpp"

namespace torvane::catalogue_server {

Result<void, std::string> Catalogue::add_studio(Studio studio) {
  if (!is_slug(studio.slug)) return fail(fmt::format("invalid studio slug {}", studio.slug));
  return change([&]() -> Result<void, std::string> {
    for (auto& [email, member] : studio.members) {
      if (!users_.contains(email)) return fail(fmt::format("no user {}", email));
      if (member.joined_at.empty()) member.joined_at = utc_timestamp(now_locked());
    }
    if (studio.created_at.empty()) studio.created_at = utc_timestamp(now_locked());
    auto slug = studio.slug;
    studios_[slug] = std::move(studio);
    return {};
  });
}

bool Catalogue::has_studio(std::string_view slug) const {
  std::lock_guard lock(mutex_);
  (void)refresh_locked();
  return studios_.contains(std::string(slug));
}

Result<void, std::string> Catalogue::set_game_studio(std::string_view game, std::string_view studio) {
  return change([&]() -> Result<void, std::string> {
    auto found = games_.find(std::string(game));
    if (found == games_.end()) return fail(fmt::format("no game {}", game));
    if (!studios_.contains(std::string(studio))) return fail(fmt::format("no studio {}", studio));
    found->second.studio = std::string(studio);
    return {};
  });
}

Result<void, std::string> Catalogue::set_studio_role(std::string_view studio, std::string_view email, StudioRole role) {
  return change([&]() -> Result<void, std::string> {
    auto found = studios_.find(std::string(studio));
    if (found == studios_.end()) return fail(fmt::format("no studio {}", studio));
    if (!users_.contains(std::string(email))) return fail(fmt::format("no user {}", email));
    auto [member, added] = found->second.members.try_emplace(std::string(email), role, utc_timestamp(now_locked()));
    member->second.role = role;
    return {};
  });
}

std::optional<StudioRole> Catalogue::role_in_game(std::string_view email, std::string_view game) const {
  std::lock_guard lock(mutex_);
  (void)refresh_locked();
  auto found = games_.find(std::string(game));
  if (found == games_.end() || found->second.studio.empty()) return std::nullopt;
  auto studio = studios_.find(found->second.studio);
  if (studio == studios_.end()) return std::nullopt;
  auto member = studio->second.members.find(std::string(email));
  if (member == studio->second.members.end()) return std::nullopt;
  return member->second.role;
}

std::optional<std::uint64_t> Catalogue::stored_chunk_size(std::string_view hash) const {
  if (!is_content_hash(hash)) return std::nullopt;
  std::error_code error;
  const auto size = std::filesystem::file_size(chunk_path(hash), error);
  if (error) return std::nullopt;
  return size;
}

Result<CommittedVersion, std::string> Catalogue::commit_platform_build(std::string_view game, std::string_view version,
                                                                       std::string_view platform, PlatformBuild build,
                                                                       std::set<std::string> chunks) {
  CommittedVersion committed;
  TORVANE_TRY_VOID(change([&]() -> Result<void, std::string> {
    auto found_game = games_.find(std::string(game));
    if (found_game == games_.end()) return fail(fmt::format("no game {}", game));
    auto [stored, made] = builds_.try_emplace({std::string(game), std::string(version)});
    if (made) {
      // A new version is a draft, and nothing of it is on the public CDN yet.
      stored->second.build =
          Build{std::string(game), std::string(version), utc_timestamp(now_locked()), true, {}, {}, true};
      committed.new_version = true;
    }
    Build& record = stored->second.build;
    if (record.platforms.empty()) record.own = build;
    record.platforms[std::string(platform)] = std::move(build);
    stored->second.chunks.merge(chunks);
    committed.released = !record.draft;
    for (const auto& [name, channel] : found_game->second.channels) {
      if (channel.version == version) committed.branches.push_back(name);
    }
    return {};
  }));
  return committed;
}

std::optional<Channel> Catalogue::channel(std::string_view slug, std::string_view name) const {
  std::lock_guard lock(mutex_);
  (void)refresh_locked();
  auto game = games_.find(std::string(slug));
  if (game == games_.end()) return std::nullopt;
  auto found = game->second.channels.find(std::string(name));
  if (found == game->second.channels.end()) return std::nullopt;
  return found->second;
}

Result<ChannelPointer, BranchRefusal> Catalogue::move_branch(std::string_view slug, std::string_view branch,
                                                             std::string_view version, bool allow_missing) {
  using Kind = BranchRefusal::Kind;
  std::optional<BranchRefusal> refused;
  std::optional<ChannelPointer> moved_to;
  auto changed = change([&]() -> Result<void, std::string> {
    auto refuse = [&](BranchRefusal refusal) -> Result<void, std::string> {
      refused = std::move(refusal);
      return fail(std::string("refused"));
    };
    auto game = games_.find(std::string(slug));
    if (game == games_.end()) return refuse(BranchRefusal{Kind::NoGame, {}});
    auto target = builds_.find({std::string(slug), std::string(version)});
    if (target == builds_.end()) return refuse(BranchRefusal{Kind::NoVersion, {}});
    // A new branch is open to everyone who may see the game: a private game's
    // privacy covers its branches, and its access counts once it is public.
    Channel made{std::string(branch), "public", false, false, "", branch == "stable"};
    auto existing = game->second.channels.find(std::string(branch));
    const Channel& channel = existing != game->second.channels.end() ? existing->second : made;

    // The platforms the branch's players have now and the version would not.
    const Build& to = target->second.build;
    if (auto current = builds_.find({std::string(slug), channel.version}); current != builds_.end() && !allow_missing) {
      BranchRefusal missing{Kind::MissingPlatforms, {}};
      if (!to.platforms.empty()) {
        for (const auto& [platform, entry] : current->second.build.platforms) {
          if (!to.platforms.contains(platform)) missing.platforms.push_back(platform);
        }
      }
      if (!missing.platforms.empty()) return refuse(std::move(missing));
    }
    if (is_public_locked(game->second, channel) && to.is_private) return refuse(BranchRefusal{Kind::NeedsExpose, {}});

    Channel& moved = game->second.channels.try_emplace(std::string(branch), made).first->second;
    moved.version = std::string(version);
    target->second.build.draft = false;
    moved_to = ChannelPointer{std::string(slug), std::string(branch), target->second.build};
    return {};
  });
  if (refused) return fail(std::move(*refused));
  if (!changed || !moved_to) return fail(BranchRefusal{Kind::Unsaved, {}});
  return std::move(*moved_to);
}

std::optional<std::uint64_t> Catalogue::expose_round(std::string_view slug, std::string_view version,
                                                     std::size_t batch) {
  const std::pair<std::string, std::string> key{std::string(slug), std::string(version)};
  {
    std::lock_guard lock(mutex_);
    (void)refresh_locked();
    auto game = games_.find(key.first);
    auto found = builds_.find(key);
    if (game == games_.end() || found == builds_.end()) return std::nullopt;
    StoredBuild& stored = found->second;
    if (!stored.build.is_private) return 0;
    std::size_t copied = 0;
    for (const std::string& hash : stored.chunks) {
      if (copied == batch) break;
      if (stored.exposed.insert(hash).second) ++copied;
    }
    const std::uint64_t left = stored.chunks.size() - stored.exposed.size();
    if (left != 0) return left;
  }
  // Every chunk is on the public CDN: the version becomes public, on the newest file.
  auto saved = change([&]() -> Result<void, std::string> {
    auto found = builds_.find(key);
    if (found == builds_.end()) return fail(std::string("gone"));
    found->second.build.is_private = false;
    found->second.exposed.clear();
    return {};
  });
  return saved ? std::optional<std::uint64_t>(0) : std::nullopt;
}

}  // namespace torvane::catalogue_server
