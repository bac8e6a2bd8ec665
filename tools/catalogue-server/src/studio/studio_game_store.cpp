// The studio's side of its games: who may act on one, their versions,
// visibility and branch settings, and the activity they leave.

#include <algorithm>

#include <fmt/core.h>

#include "studio/studio_access.hpp"
#include "studio/studio_texts.hpp"
#include "torvane/catalogue_server/studio_store.hpp"

namespace torvane::catalogue_server {
namespace {

using Kind = StudioRefusal::Kind;

// Besides the message, the refusal carries pairs of game slug and version, so the caller knows
// exactly what to copy before trying again.
StudioRefusal needs_expose(const Game& game, const std::vector<std::string>& versions) {
  StudioRefusal refusal{Kind::NeedsExpose, fmt::format("{} has versions to copy to the public CDN first", game.name)};
  for (const std::string& version : versions) refusal.expose.emplace_back(game.slug, version);
  return refusal;
}

// The versions on branches that `game` would serve to everyone and that are
// not on the public CDN yet.
std::vector<std::string> unexposed_public_versions(const CatalogueRecords& records, const Game& game) {
  // Works on the game as passed in, which callers use to test a changed copy before storing it.
  std::vector<std::string> versions;
  for (const auto& [name, channel] : game.channels) {
    // An "open" branch is skipped too, since set_branch_settings marks it restricted.
    if (channel.restricted || game.is_private()) continue;
    auto build = records.builds.find({game.slug, channel.version});
    // A branch whose version has no build record is passed over, as is a build that is not marked
    // private.
    if (build == records.builds.end() || !build->second.build.is_private) continue;
    // Two branches on the same version give one entry.
    if (std::ranges::find(versions, channel.version) == versions.end()) versions.push_back(channel.version);
  }
  return versions;
}

}  // namespace

Result<void, StudioRefusal> StudioStore::authorise_game(const Actor& actor, std::string_view game,
                                                        StudioPermission permission, std::string_view doing) const {
  return file_->read([&](const CatalogueRecords& records) {
    // The namespace has to be spelled out, because inside this method the plain name finds the
    // method itself and hides the free function.
    return catalogue_server::authorise_game(records, actor, game, permission, doing);
  });
}

// The outcome is dropped: if the game or its studio is gone, nothing is logged and the caller
// isn't told.
void StudioStore::log_game_activity(const Actor& actor, std::string_view game, std::string_view action,
                                    std::string_view target) {
  (void)file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    auto found = records.games.find(std::string(game));
    if (found == records.games.end()) return fail(std::string("no game"));
    Studio* studio = find_studio(records, found->second.studio);
    if (studio == nullptr) return fail(std::string("no studio"));
    log_activity(*studio, actor, now(), action, target);
    return {};
  });
}

// Falls back to the slug when the game is unknown, so callers always have a text to show.
std::string StudioStore::game_name(std::string_view game) const {
  return file_->read([&](const CatalogueRecords& records) {
    auto found = records.games.find(std::string(game));
    return found == records.games.end() ? std::string(game) : found->second.name;
  });
}

// The order comes from two steps: walking the builds backwards, then a stable sort by time that
// leaves ties as they were. Text order puts "1.10" before "1.9", so with equal times 1.9 is listed
// ahead of 1.10.
Result<std::vector<VersionView>, StudioRefusal> StudioStore::versions(const Actor& actor, std::string_view game) const {
  return file_->read([&](const CatalogueRecords& records) -> Result<std::vector<VersionView>, StudioRefusal> {
    TORVANE_TRY_VOID(
        catalogue_server::authorise_game(records, actor, game, StudioPermission::GamePlay, "see versions"));
    std::vector<VersionView> views;
    // Versions of the same second come latest text first.
    for (auto it = records.builds.rbegin(); it != records.builds.rend(); ++it) {
      if (it->first.first != game) continue;
      const Build& build = it->second.build;
      VersionView view{build.version, build.draft, std::nullopt, {}};
      // A build without a publishing time leaves created_at unset; the sort below treats that as
      // empty text, which puts it last.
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
  });
}

// The new visibility is tried on a copy of the game, so a refusal leaves the records as they were.
// Setting the value it already has succeeds without an activity entry.
Result<void, StudioRefusal> StudioStore::set_visibility(const Actor& actor, std::string_view slug,
                                                        std::string_view visibility) {
  return change_refusable(*file_, [&](CatalogueRecords& records) -> Result<void, StudioRefusal> {
    TORVANE_TRY_VOID(catalogue_server::authorise_game(records, actor, slug, StudioPermission::GameManage,
                                                      "change visibility"));
    if (visibility != "public" && visibility != "private") {
      return fail(refuse(Kind::Invalid, "visibility is public or private"));
    }
    auto game = records.games.find(std::string(slug));
    if (game == records.games.end()) return fail(refuse(Kind::NotFound, "not found"));
    if (game->second.visibility == visibility) return {};
    Game changed = game->second;
    changed.visibility = std::string(visibility);
    // If a game goes public while its unrestricted branch main is on 1.4 and that build is still
    // private, the change is refused with 1.4 in the list.
    if (auto versions = unexposed_public_versions(records, changed); !versions.empty()) {
      return fail(needs_expose(changed, versions));
    }
    game->second = std::move(changed);
    // The new visibility stands even when the studio can't be found; just the activity entry is
    // left out.
    if (Studio* studio = find_studio(records, game->second.studio)) {
      log_activity(*studio, actor, now(), "game.visibility", fmt::format("{} to {}", game->second.name, visibility));
    }
    return {};
  });
}

// A setting passed as nullopt stays as it is. The two settings need different permissions, and
// when both are given the actor must hold both, or neither is changed.
Result<void, StudioRefusal> StudioStore::set_branch_settings(const Actor& actor, std::string_view slug,
                                                             std::string_view branch, std::optional<std::string> access,
                                                             std::optional<bool> is_protected) {
  return change_refusable(*file_, [&](CatalogueRecords& records) -> Result<void, StudioRefusal> {
    if (access) {
      TORVANE_TRY_VOID(catalogue_server::authorise_game(records, actor, slug, StudioPermission::GameManage,
                                                        "change who can play a branch"));
    }
    if (is_protected) {
      TORVANE_TRY_VOID(catalogue_server::authorise_game(records, actor, slug, StudioPermission::ChannelProtected,
                                                        "change a branch's protection"));
    }
    if (access && *access != "public" && *access != "open" && *access != "restricted") {
      return fail(refuse(Kind::Invalid, "access is public, open or restricted"));
    }
    auto game = records.games.find(std::string(slug));
    if (game == records.games.end()) return fail(refuse(Kind::NotFound, "not found"));
    auto channel = game->second.channels.find(std::string(branch));
    if (channel == game->second.channels.end()) {
      return fail(refuse(Kind::NotFound, fmt::format("no branch {} of {}", branch, slug)));
    }
    Game changed = game->second;
    // Refers into the copy, not the stored game, and is not to be used once the copy is moved back
    // below.
    Channel& settings = changed.channels.at(std::string(branch));
    std::vector<std::string> targets;
    if (access && *access != branch_access(settings)) {
      settings.access = *access;
      // Keeps the two flags in step with the access text: public gives neither, open gives
      // restricted and joinable, restricted gives restricted alone.
      settings.restricted = *access != "public";
      settings.joinable = *access == "open";
      targets.push_back(fmt::format("{} of {} to {}", branch, changed.name, *access));
    }
    if (is_protected && *is_protected != settings.is_protected) {
      settings.is_protected = *is_protected;
      targets.push_back(
          fmt::format("{} of {} to {}", branch, changed.name, *is_protected ? "protected" : "unprotected"));
    }
    // Nothing differs from the present settings, so the call succeeds without a log entry.
    if (targets.empty()) return {};
    // Looks at all branches of the game, not just the one being changed, so another public branch
    // with a private build also leads to a refusal.
    if (auto versions = unexposed_public_versions(records, changed); !versions.empty()) {
      return fail(needs_expose(changed, versions));
    }
    game->second = std::move(changed);
    if (Studio* studio = find_studio(records, game->second.studio)) {
      // Access and protection are logged as separate entries, so one call can leave two.
      for (const std::string& target : targets) log_activity(*studio, actor, now(), "channel.settings", target);
    }
    return {};
  });
}

}  // namespace torvane::catalogue_server
