// The catalogue's side of a studio's games: who may act on one, their
// versions, visibility and branch settings, and the activity they leave.

#include <algorithm>

#include <fmt/core.h>

#include "studio/studio_texts.hpp"
#include "torvane/catalogue_server/catalogue.hpp"

namespace torvane::catalogue_server {
namespace {

using Kind = StudioRefusal::Kind;

StudioRefusal refuse(Kind kind, std::string message) { return StudioRefusal{kind, std::move(message)}; }

StudioRefusal needs_expose(const Game& game, const std::vector<std::string>& versions) {
  StudioRefusal refusal{Kind::NeedsExpose, fmt::format("{} has versions to copy to the public CDN first", game.name)};
  for (const std::string& version : versions) refusal.expose.emplace_back(game.slug, version);
  return refusal;
}

}  // namespace

Result<void, StudioRefusal> Catalogue::authorise_game(const Actor& actor, std::string_view game,
                                                      StudioPermission permission, std::string_view doing) const {
  std::lock_guard lock(mutex_);
  (void)refresh_locked();
  return authorise_game_locked(actor, game, permission, doing);
}

Result<void, StudioRefusal> Catalogue::authorise_game_locked(const Actor& actor, std::string_view game,
                                                             StudioPermission permission,
                                                             std::string_view doing) const {
  auto found = games_.find(std::string(game));
  if (found == games_.end()) return fail(refuse(Kind::NotFound, "not found"));
  const Studio* studio = studio_locked(found->second.studio);
  if (studio == nullptr) {
    return fail(refuse(Kind::Forbidden, fmt::format("you are not a member of the studio of {}", game)));
  }
  return authorise_locked(*studio, actor, permission, game, doing);
}

void Catalogue::log_game_activity(const Actor& actor, std::string_view game, std::string_view action,
                                  std::string_view target) {
  (void)change([&]() -> Result<void, std::string> {
    auto found = games_.find(std::string(game));
    if (found == games_.end()) return fail(std::string("no game"));
    Studio* studio = studio_locked(found->second.studio);
    if (studio == nullptr) return fail(std::string("no studio"));
    log_locked(*studio, actor, action, target);
    return {};
  });
}

std::string Catalogue::game_name(std::string_view game) const {
  std::lock_guard lock(mutex_);
  (void)refresh_locked();
  auto found = games_.find(std::string(game));
  return found == games_.end() ? std::string(game) : found->second.name;
}

Result<std::vector<VersionView>, StudioRefusal> Catalogue::versions(const Actor& actor, std::string_view game) const {
  std::lock_guard lock(mutex_);
  (void)refresh_locked();
  TORVANE_TRY_VOID(authorise_game_locked(actor, game, StudioPermission::GamePlay, "see versions"));
  std::vector<VersionView> views;
  // Versions of the same second come latest text first.
  for (auto it = builds_.rbegin(); it != builds_.rend(); ++it) {
    if (it->first.first != game) continue;
    const Build& build = it->second.build;
    VersionView view{build.version, build.draft, std::nullopt, {}};
    if (!build.published_at.empty()) view.created_at = build.published_at;
    for (const auto& [platform, entry] : build.platforms) {
      view.builds.push_back({platform, entry.total_size, entry.uploaded_by});
    }
    views.push_back(std::move(view));
  }
  // Newest first.
  std::ranges::stable_sort(views, [](const VersionView& a, const VersionView& b) {
    return a.created_at.value_or("") > b.created_at.value_or("");
  });
  return views;
}

std::vector<std::string> Catalogue::unexposed_public_versions_locked(const Game& game) const {
  std::vector<std::string> versions;
  for (const auto& [name, channel] : game.channels) {
    if (channel.restricted || game.is_private()) continue;
    auto build = builds_.find({game.slug, channel.version});
    if (build == builds_.end() || !build->second.build.is_private) continue;
    if (std::ranges::find(versions, channel.version) == versions.end()) versions.push_back(channel.version);
  }
  return versions;
}

Result<void, StudioRefusal> Catalogue::set_visibility(const Actor& actor, std::string_view slug,
                                                      std::string_view visibility) {
  return change_refusable([&]() -> Result<void, StudioRefusal> {
    TORVANE_TRY_VOID(authorise_game_locked(actor, slug, StudioPermission::GameManage, "change visibility"));
    if (visibility != "public" && visibility != "private") {
      return fail(refuse(Kind::Invalid, "visibility is public or private"));
    }
    auto game = games_.find(std::string(slug));
    if (game == games_.end()) return fail(refuse(Kind::NotFound, "not found"));
    if (game->second.visibility == visibility) return {};
    Game changed = game->second;
    changed.visibility = std::string(visibility);
    if (auto versions = unexposed_public_versions_locked(changed); !versions.empty()) {
      return fail(needs_expose(changed, versions));
    }
    game->second = std::move(changed);
    if (Studio* studio = studio_locked(game->second.studio)) {
      log_locked(*studio, actor, "game.visibility", fmt::format("{} to {}", game->second.name, visibility));
    }
    return {};
  });
}

Result<void, StudioRefusal> Catalogue::set_branch_settings(const Actor& actor, std::string_view slug,
                                                           std::string_view branch, std::optional<std::string> access,
                                                           std::optional<bool> is_protected) {
  return change_refusable([&]() -> Result<void, StudioRefusal> {
    if (access) {
      TORVANE_TRY_VOID(
          authorise_game_locked(actor, slug, StudioPermission::GameManage, "change who can play a branch"));
    }
    if (is_protected) {
      TORVANE_TRY_VOID(
          authorise_game_locked(actor, slug, StudioPermission::ChannelProtected, "change a branch's protection"));
    }
    if (access && *access != "public" && *access != "open" && *access != "restricted") {
      return fail(refuse(Kind::Invalid, "access is public, open or restricted"));
    }
    auto game = games_.find(std::string(slug));
    if (game == games_.end()) return fail(refuse(Kind::NotFound, "not found"));
    auto channel = game->second.channels.find(std::string(branch));
    if (channel == game->second.channels.end()) {
      return fail(refuse(Kind::NotFound, fmt::format("no branch {} of {}", branch, slug)));
    }
    Game changed = game->second;
    Channel& settings = changed.channels.at(std::string(branch));
    std::vector<std::string> targets;
    if (access && *access != branch_access(settings)) {
      settings.access = *access;
      settings.restricted = *access != "public";
      settings.joinable = *access == "open";
      targets.push_back(fmt::format("{} of {} to {}", branch, changed.name, *access));
    }
    if (is_protected && *is_protected != settings.is_protected) {
      settings.is_protected = *is_protected;
      targets.push_back(
          fmt::format("{} of {} to {}", branch, changed.name, *is_protected ? "protected" : "unprotected"));
    }
    if (targets.empty()) return {};
    if (auto versions = unexposed_public_versions_locked(changed); !versions.empty()) {
      return fail(needs_expose(changed, versions));
    }
    game->second = std::move(changed);
    if (Studio* studio = studio_locked(game->second.studio)) {
      for (const std::string& target : targets) log_locked(*studio, actor, "channel.settings", target);
    }
    return {};
  });
}

}  // namespace torvane::catalogue_server
