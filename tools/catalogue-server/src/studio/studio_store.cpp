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
  std::lock_guard lock(mutex_);
  for (const auto& [email, role] : studio.members) {
    if (!users_.contains(email)) return fail(fmt::format("no user {}", email));
  }
  auto slug = studio.slug;
  studios_[slug] = std::move(studio);
  return save_locked();
}

bool Catalogue::has_studio(std::string_view slug) const {
  std::lock_guard lock(mutex_);
  return studios_.contains(std::string(slug));
}

Result<void, std::string> Catalogue::set_game_studio(std::string_view game, std::string_view studio) {
  std::lock_guard lock(mutex_);
  auto found = games_.find(std::string(game));
  if (found == games_.end()) return fail(fmt::format("no game {}", game));
  if (!studios_.contains(std::string(studio))) return fail(fmt::format("no studio {}", studio));
  found->second.studio = std::string(studio);
  return save_locked();
}

Result<void, std::string> Catalogue::set_studio_role(std::string_view studio, std::string_view email, StudioRole role) {
  std::lock_guard lock(mutex_);
  auto found = studios_.find(std::string(studio));
  if (found == studios_.end()) return fail(fmt::format("no studio {}", studio));
  if (!users_.contains(std::string(email))) return fail(fmt::format("no user {}", email));
  found->second.members[std::string(email)] = role;
  return save_locked();
}

std::optional<StudioRole> Catalogue::role_in_game(std::string_view email, std::string_view game) const {
  std::lock_guard lock(mutex_);
  auto found = games_.find(std::string(game));
  if (found == games_.end() || found->second.studio.empty()) return std::nullopt;
  auto studio = studios_.find(found->second.studio);
  if (studio == studios_.end()) return std::nullopt;
  auto member = studio->second.members.find(std::string(email));
  if (member == studio->second.members.end()) return std::nullopt;
  return member->second;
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
  std::lock_guard lock(mutex_);
  auto found_game = games_.find(std::string(game));
  if (found_game == games_.end()) return fail(fmt::format("no game {}", game));
  CommittedVersion committed;
  auto [stored, made] = builds_.try_emplace({std::string(game), std::string(version)});
  if (made) {
    // A new version is a draft, and nothing of it is on the public CDN yet.
    stored->second.build = Build{std::string(game), std::string(version), utc_timestamp(), true, {}, {}, true};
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
  TORVANE_TRY_VOID(save_locked());
  return committed;
}

std::optional<Channel> Catalogue::channel(std::string_view slug, std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto game = games_.find(std::string(slug));
  if (game == games_.end()) return std::nullopt;
  auto found = game->second.channels.find(std::string(name));
  if (found == game->second.channels.end()) return std::nullopt;
  return found->second;
}

Result<ChannelPointer, BranchRefusal> Catalogue::move_branch(std::string_view slug, std::string_view branch,
                                                             std::string_view version, bool allow_missing) {
  using Kind = BranchRefusal::Kind;
  std::lock_guard lock(mutex_);
  auto game = games_.find(std::string(slug));
  if (game == games_.end()) return fail(BranchRefusal{Kind::NoGame, {}});
  auto target = builds_.find({std::string(slug), std::string(version)});
  if (target == builds_.end()) return fail(BranchRefusal{Kind::NoVersion, {}});
  Channel made{std::string(branch), game->second.visibility, game->second.is_private(), false, "", branch == "stable"};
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
    if (!missing.platforms.empty()) return fail(std::move(missing));
  }
  if (is_public_locked(game->second, channel) && to.is_private) return fail(BranchRefusal{Kind::NeedsExpose, {}});

  Channel& moved = game->second.channels.try_emplace(std::string(branch), made).first->second;
  moved.version = std::string(version);
  target->second.build.draft = false;
  if (auto saved = save_locked(); !saved) return fail(BranchRefusal{Kind::Unsaved, {}});
  return ChannelPointer{std::string(slug), std::string(branch), target->second.build};
}

std::optional<std::uint64_t> Catalogue::expose_round(std::string_view slug, std::string_view version,
                                                     std::size_t batch) {
  std::lock_guard lock(mutex_);
  auto game = games_.find(std::string(slug));
  auto found = builds_.find({std::string(slug), std::string(version)});
  if (game == games_.end() || found == builds_.end()) return std::nullopt;
  StoredBuild& stored = found->second;
  if (game->second.is_private() || !stored.build.is_private) return 0;
  std::size_t copied = 0;
  for (const std::string& hash : stored.chunks) {
    if (copied == batch) break;
    if (stored.exposed.insert(hash).second) ++copied;
  }
  const std::uint64_t left = stored.chunks.size() - stored.exposed.size();
  if (left == 0) {
    stored.build.is_private = false;
    stored.exposed.clear();
    (void)save_locked();
  }
  return left;
}

}  // namespace torvane::catalogue_server
