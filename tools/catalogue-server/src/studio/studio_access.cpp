#include "studio/studio_access.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "studio/studio_texts.hpp"
#include "torvane/catalogue_server/timestamp.hpp"

namespace torvane::catalogue_server {
namespace {

using Kind = StudioRefusal::Kind;

// A token holds what it was given and what that includes: releasing
// includes uploading, and protected branches include the others.
bool token_allows(const StudioToken& token, StudioPermission permission) {
  auto has = [&](StudioPermission p) { return std::ranges::find(token.permissions, p) != token.permissions.end(); };
  switch (permission) {
    case StudioPermission::GamePlay:
      return true;
    case StudioPermission::BuildUpload:
      return has(StudioPermission::BuildUpload) || has(StudioPermission::GamePublish) ||
             has(StudioPermission::ChannelProtected);
    case StudioPermission::GamePublish:
      return has(StudioPermission::GamePublish) || has(StudioPermission::ChannelProtected);
    case StudioPermission::ChannelProtected:
    case StudioPermission::GameManage:
      return has(permission);
    default:
      return false;
  }
}

}  // namespace

const Studio* find_studio(const CatalogueRecords& records, std::string_view slug) {
  auto found = records.studios.find(std::string(slug));
  return found == records.studios.end() ? nullptr : &found->second;
}

Studio* find_studio(CatalogueRecords& records, std::string_view slug) {
  return const_cast<Studio*>(find_studio(std::as_const(records), slug));
}

Result<void, StudioRefusal> authorise(const Studio& studio, const Actor& actor, StudioPermission permission,
                                      std::string_view game, std::string_view doing) {
  if (actor.is_token()) {
    const StudioToken* token = nullptr;
    if (actor.token_studio == studio.slug) {
      auto found = std::ranges::find(studio.tokens, actor.token_id, &StudioToken::id);
      if (found != studio.tokens.end()) token = &*found;
    }
    if (token == nullptr) return fail(refuse(Kind::Forbidden, "this token is for another studio"));
    if (!game.empty() && !token->games.empty() && std::ranges::find(token->games, game) == token->games.end()) {
      return fail(refuse(Kind::Forbidden, fmt::format("this token is not for {}", game)));
    }
    if (!token_allows(*token, permission)) {
      return fail(refuse(Kind::Forbidden, fmt::format("this token can't {}", doing)));
    }
    return {};
  }
  auto member = studio.members.find(actor.user);
  if (member == studio.members.end()) {
    if (!game.empty()) {
      return fail(refuse(Kind::Forbidden, fmt::format("you are not a member of the studio of {}", game)));
    }
    return fail(refuse(Kind::Forbidden, fmt::format("you are not a member of {}", studio.name)));
  }
  if (!role_allows(member->second.role, permission)) {
    return fail(refuse(Kind::Forbidden, fmt::format("{} can't {}", with_article(member->second.role), doing)));
  }
  return {};
}

Result<void, StudioRefusal> authorise_game(const CatalogueRecords& records, const Actor& actor, std::string_view game,
                                           StudioPermission permission, std::string_view doing) {
  auto found = records.games.find(std::string(game));
  if (found == records.games.end()) return fail(refuse(Kind::NotFound, "not found"));
  const Studio* studio = find_studio(records, found->second.studio);
  if (studio == nullptr) {
    return fail(refuse(Kind::Forbidden, fmt::format("you are not a member of the studio of {}", game)));
  }
  return authorise(*studio, actor, permission, game, doing);
}

Result<const Studio*, StudioRefusal> managed_studio(const CatalogueRecords& records, const Actor& actor,
                                                    std::string_view slug, StudioPermission permission,
                                                    std::string_view doing) {
  const Studio* studio = find_studio(records, slug);
  if (studio == nullptr) return fail(refuse(Kind::NotFound, fmt::format("no studio {}", slug)));
  TORVANE_TRY_VOID(authorise(*studio, actor, permission, "", doing));
  return studio;
}

Result<Studio*, StudioRefusal> managed_studio(CatalogueRecords& records, const Actor& actor, std::string_view slug,
                                              StudioPermission permission, std::string_view doing) {
  TORVANE_TRY(const Studio* studio, managed_studio(std::as_const(records), actor, slug, permission, doing));
  return const_cast<Studio*>(studio);
}

void log_activity(Studio& studio, const Actor& actor, std::int64_t now, std::string_view action,
                  std::string_view target) {
  studio.audit.push_back(
      AuditEntry{utc_timestamp(now), actor.user, actor.token_name, std::string(action), std::string(target)});
}

Result<void, StudioRefusal> change_refusable(
    CatalogueFile& file, const std::function<Result<void, StudioRefusal>(CatalogueRecords&)>& apply) {
  std::optional<StudioRefusal> refused;
  auto changed = file.change([&](CatalogueRecords& records) -> Result<void, std::string> {
    auto applied = apply(records);
    if (applied) return {};
    refused = std::move(applied).error();
    return fail(std::string("refused"));
  });
  if (refused) return fail(std::move(*refused));
  if (!changed) return fail(StudioRefusal{Kind::Unsaved, "the catalogue could not be saved"});
  return {};
}

}  // namespace torvane::catalogue_server
