// The catalogue's side of running a studio: creating one, who may do what in
// it, members, invite links, API tokens and the activity log. Every check
// happens under the catalogue's lock, on the newest file, together with the
// change it guards.

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "store/files.hpp"
#include "studio/studio_texts.hpp"
#include "torvane/catalogue_server/catalogue.hpp"
#include "torvane/catalogue_server/grant.hpp"
#include "torvane/catalogue_server/names.hpp"

namespace torvane::catalogue_server {
namespace {

using Kind = StudioRefusal::Kind;

constexpr std::uint64_t MAX_INVITE_USES = 1000;
constexpr std::uint64_t MAX_DAYS = 365;
constexpr std::size_t MAX_NAME = 100;
constexpr std::int64_t DAY = 24 * 60 * 60;
constexpr std::string_view TOKEN_PREFIX = "tvn_";

StudioRefusal refuse(Kind kind, std::string message) { return StudioRefusal{kind, std::move(message)}; }

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

Result<std::string, StudioRefusal> checked_name(std::string_view text, std::string_view what) {
  std::string name = trimmed(text);
  if (name.empty()) return fail(refuse(Kind::Invalid, fmt::format("{} needs a name", what)));
  if (name.size() > MAX_NAME) {
    return fail(refuse(Kind::Invalid, fmt::format("names are at most {} bytes long", MAX_NAME)));
  }
  return name;
}

Result<void, StudioRefusal> checked_slug(std::string_view slug) {
  if (is_slug(slug)) return {};
  return fail(refuse(Kind::Invalid,
                     "a short name is 1 to 64 lower-case letters, digits and dashes, not starting with "
                     "a dash"));
}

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

bool expired(const std::string& expires_at, std::int64_t now) {
  return !expires_at.empty() && expires_at <= utc_timestamp(now);
}

std::size_t owners(const Studio& studio) {
  return static_cast<std::size_t>(std::ranges::count_if(
      studio.members, [](const auto& member) { return member.second.role == StudioRole::Owner; }));
}

Result<StudioRole, StudioRefusal> member_role(const Studio& studio, std::string_view email) {
  auto member = studio.members.find(std::string(email));
  if (member == studio.members.end()) {
    return fail(refuse(Kind::NotFound, fmt::format("{} is not a member of {}", email, studio.name)));
  }
  return member->second.role;
}

}  // namespace

Studio* Catalogue::studio_locked(std::string_view slug) {
  auto found = studios_.find(std::string(slug));
  return found == studios_.end() ? nullptr : &found->second;
}

const Studio* Catalogue::studio_locked(std::string_view slug) const {
  auto found = studios_.find(std::string(slug));
  return found == studios_.end() ? nullptr : &found->second;
}

Result<const Studio*, StudioRefusal> Catalogue::managed_studio_locked(const Actor& actor, std::string_view slug,
                                                                      StudioPermission permission,
                                                                      std::string_view doing) const {
  const Studio* studio = studio_locked(slug);
  if (studio == nullptr) return fail(refuse(Kind::NotFound, fmt::format("no studio {}", slug)));
  TORVANE_TRY_VOID(authorise_locked(*studio, actor, permission, "", doing));
  return studio;
}

Result<Studio*, StudioRefusal> Catalogue::managed_studio_locked(const Actor& actor, std::string_view slug,
                                                                StudioPermission permission, std::string_view doing) {
  TORVANE_TRY(const Studio* studio, std::as_const(*this).managed_studio_locked(actor, slug, permission, doing));
  return const_cast<Studio*>(studio);
}

Result<void, StudioRefusal> Catalogue::authorise_locked(const Studio& studio, const Actor& actor,
                                                        StudioPermission permission, std::string_view game,
                                                        std::string_view doing) const {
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

void Catalogue::log_locked(Studio& studio, const Actor& actor, std::string_view action, std::string_view target) {
  studio.audit.push_back(
      AuditEntry{utc_timestamp(now_locked()), actor.user, actor.token_name, std::string(action), std::string(target)});
}

Result<void, std::string> Catalogue::set_platform_admin(std::string_view email, bool admin) {
  return change([&]() -> Result<void, std::string> {
    auto user = users_.find(std::string(email));
    if (user == users_.end()) return fail(fmt::format("no user {}", email));
    user->second.platform_admin = admin;
    return {};
  });
}

std::vector<StudioEntry> Catalogue::studios_of(std::string_view email) const {
  std::lock_guard lock(mutex_);
  (void)refresh_locked();
  std::vector<StudioEntry> entries;
  for (const auto& [slug, studio] : studios_) {
    if (studio.members.contains(std::string(email))) entries.push_back({slug, studio.name});
  }
  return entries;
}

Result<Actor, std::string> Catalogue::use_token(std::string_view value) {
  if (!value.starts_with(TOKEN_PREFIX)) return fail(std::string("invalid token"));
  const std::string digest = sha256_hex(value);
  bool minute_changed = false;
  // Finds the token and notes its use now.
  auto note_use = [&]() -> Result<Actor, std::string> {
    const std::int64_t now = now_locked();
    for (auto& [slug, studio] : studios_) {
      for (StudioToken& token : studio.tokens) {
        if (token.value_sha256 != digest) continue;
        if (expired(token.expires_at, now)) return fail(std::string("token expired"));
        std::string used = utc_timestamp(now);
        minute_changed = token.last_used_at.substr(0, 16) != used.substr(0, 16);
        token.last_used_at = std::move(used);
        return Actor{"", slug, token.id, token.name};
      }
    }
    return fail(std::string("invalid token"));
  };
  std::optional<Result<Actor, std::string>> used;
  {
    std::lock_guard lock(mutex_);
    (void)refresh_locked();
    used = note_use();
    // The page shows minutes, so a busy token is written at most once a minute.
    if (!*used || !minute_changed) return std::move(*used);
  }
  // Written on the newest file, where the token may be gone by now.
  (void)change([&]() -> Result<void, std::string> {
    used = note_use();
    if (!*used) return fail(std::string("refused"));
    return {};
  });
  return std::move(*used);
}

Result<void, StudioRefusal> Catalogue::create_studio(const Actor& actor, std::string_view slug, std::string_view name,
                                                     std::string_view owner) {
  TORVANE_TRY_VOID(checked_slug(slug));
  TORVANE_TRY(std::string studio_name, checked_name(name, "a studio"));
  return change_refusable([&]() -> Result<void, StudioRefusal> {
    auto creator = users_.find(actor.user);
    if (actor.is_token() || creator == users_.end() || !creator->second.platform_admin) {
      return fail(refuse(Kind::Forbidden, "only platform admins can create studios"));
    }
    const std::string owner_email = owner.empty() ? actor.user : std::string(owner);
    if (!users_.contains(owner_email)) {
      return fail(refuse(Kind::Invalid, fmt::format("{} has not signed in to Torvane yet", owner_email)));
    }
    if (studios_.contains(std::string(slug))) {
      return fail(refuse(Kind::Conflict, fmt::format("the short name {} is taken", slug)));
    }
    const std::string now = utc_timestamp(now_locked());
    Studio studio{std::string(slug), studio_name, {{owner_email, StudioMember{StudioRole::Owner, now}}}};
    studio.created_at = now;
    log_locked(studio, actor, "studio.create", studio_name);
    studios_.emplace(studio.slug, std::move(studio));
    return {};
  });
}

Result<StudioView, StudioRefusal> Catalogue::studio_view(const Actor& actor, std::string_view slug) const {
  std::lock_guard lock(mutex_);
  (void)refresh_locked();
  const Studio* studio = studio_locked(slug);
  if (studio == nullptr) return fail(refuse(Kind::NotFound, fmt::format("no studio {}", slug)));
  auto member = studio->members.find(actor.user);
  auto viewer = users_.find(actor.user);
  const bool admin = !actor.is_token() && viewer != users_.end() && viewer->second.platform_admin;
  if (member == studio->members.end() && !admin) {
    TORVANE_TRY_VOID(authorise_locked(*studio, actor, StudioPermission::GamePlay, "", "see this studio"));
  }
  StudioView view{studio->slug, studio->name, std::nullopt, {}, {}};
  if (member != studio->members.end()) view.your_role = std::string(role_name(member->second.role));
  for (const auto& [game_slug, game] : games_) {
    if (game.studio != studio->slug) continue;
    StudioGameView entry{game.slug, game.name, game.visibility, {}};
    for (const auto& [name, channel] : game.channels) {
      entry.channels.push_back({name, channel.version, branch_access(channel), channel.is_protected});
    }
    view.games.push_back(std::move(entry));
  }
  for (const auto& [email, role] : studio->members) {
    auto user = users_.find(email);
    view.members.push_back(
        {email, user == users_.end() ? email : user->second.name, std::string(role_name(role.role)), role.joined_at});
  }
  // Owners first, then by role, then in the order they joined.
  std::ranges::stable_sort(view.members, [](const StudioMemberView& a, const StudioMemberView& b) {
    const auto rank = [](const StudioMemberView& m) { return static_cast<int>(*role_from_name(m.role)); };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a.joined_at < b.joined_at;
  });
  return view;
}

Result<void, StudioRefusal> Catalogue::create_studio_game(const Actor& actor, std::string_view studio_slug,
                                                          std::string_view slug, std::string_view name,
                                                          std::string_view visibility) {
  return change_refusable([&]() -> Result<void, StudioRefusal> {
    TORVANE_TRY(Studio* studio, managed_studio_locked(actor, studio_slug, StudioPermission::GameManage, "create games"));
    TORVANE_TRY_VOID(checked_slug(slug));
    TORVANE_TRY(std::string game_name, checked_name(name, "a game"));
    if (visibility != "public" && visibility != "private") {
      return fail(refuse(Kind::Invalid, "visibility is public or private"));
    }
    if (games_.contains(std::string(slug))) {
      return fail(refuse(Kind::Conflict, fmt::format("the short name {} is taken", slug)));
    }
    games_[std::string(slug)] = Game{std::string(slug), game_name, std::string(visibility), {}, studio->slug};
    log_locked(*studio, actor, "game.create", game_name);
    return {};
  });
}

Result<void, StudioRefusal> Catalogue::set_member_role(const Actor& actor, std::string_view studio_slug,
                                                       std::string_view email, StudioRole role) {
  return change_refusable([&]() -> Result<void, StudioRefusal> {
    TORVANE_TRY(Studio* studio, managed_studio_locked(actor, studio_slug, StudioPermission::MembersManage, "change roles"));
    const StudioRole mine = studio->members.at(actor.user).role;
    TORVANE_TRY(const StudioRole current, member_role(*studio, email));
    if (!may_assign(mine, current)) {
      return fail(refuse(Kind::Forbidden,
                         fmt::format("{} can't change the role of {}", with_article(mine), with_article(current))));
    }
    if (!may_assign(mine, role)) {
      return fail(
          refuse(Kind::Forbidden, fmt::format("{} can't make anyone {}", with_article(mine), with_article(role))));
    }
    if (current == role) return {};
    if (current == StudioRole::Owner && owners(*studio) == 1) {
      return fail(refuse(Kind::Conflict, "a studio needs at least one owner"));
    }
    studio->members.at(std::string(email)).role = role;
    log_locked(*studio, actor, "member.role", fmt::format("{} to {}", email, role_name(role)));
    return {};
  });
}

Result<void, StudioRefusal> Catalogue::remove_member(const Actor& actor, std::string_view studio_slug,
                                                     std::string_view email) {
  return change_refusable([&]() -> Result<void, StudioRefusal> {
    Studio* studio = studio_locked(studio_slug);
    if (studio == nullptr) return fail(refuse(Kind::NotFound, fmt::format("no studio {}", studio_slug)));
    const bool leaving = !actor.is_token() && actor.user == email;
    if (!leaving) {
      TORVANE_TRY_VOID(authorise_locked(*studio, actor, StudioPermission::MembersManage, "", "remove members"));
    }
    TORVANE_TRY(const StudioRole current, member_role(*studio, email));
    if (!leaving && !may_assign(studio->members.at(actor.user).role, current)) {
      return fail(refuse(
          Kind::Forbidden,
          fmt::format("{} can't remove {}", with_article(studio->members.at(actor.user).role), with_article(current))));
    }
    if (current == StudioRole::Owner && owners(*studio) == 1) {
      return fail(refuse(Kind::Conflict, leaving ? "the last owner can't leave; make someone else an owner first"
                                                 : "a studio needs at least one owner"));
    }
    studio->members.erase(std::string(email));
    if (leaving) {
      log_locked(*studio, actor, "member.leave", studio->name);
    } else {
      log_locked(*studio, actor, "member.remove", email);
    }
    return {};
  });
}

Result<std::pair<StudioInvite, std::string>, StudioRefusal> Catalogue::create_invite(const Actor& actor,
                                                                                     std::string_view studio_slug,
                                                                                     StudioRole role,
                                                                                     std::uint64_t max_uses,
                                                                                     std::uint64_t expires_days) {
  if (max_uses > MAX_INVITE_USES) {
    return fail(refuse(Kind::Invalid, fmt::format("an invite link is used at most {} times", MAX_INVITE_USES)));
  }
  if (expires_days > MAX_DAYS) {
    return fail(refuse(Kind::Invalid, fmt::format("an invite link lasts at most {} days", MAX_DAYS)));
  }
  std::optional<std::pair<StudioInvite, std::string>> made;
  TORVANE_TRY_VOID(change_refusable([&]() -> Result<void, StudioRefusal> {
    TORVANE_TRY(Studio* studio, managed_studio_locked(actor, studio_slug, StudioPermission::MembersManage, "create invite links"));
    const StudioRole mine = studio->members.at(actor.user).role;
    if (!may_assign(mine, role)) {
      return fail(refuse(Kind::Forbidden, fmt::format("{} can't invite {}", with_article(mine), plural(role))));
    }
    std::string code = random_base64url(18);
    StudioInvite invite{studio->next_id++, role, 0, max_uses, "", actor.user, sha256_hex(code)};
    if (expires_days > 0) {
      invite.expires_at = utc_timestamp(now_locked() + static_cast<std::int64_t>(expires_days) * DAY);
    }
    studio->invites.push_back(invite);
    log_locked(*studio, actor, "invite.create", fmt::format("an invite link for {}", plural(role)));
    made = std::pair{std::move(invite), std::move(code)};
    return {};
  }));
  return std::move(*made);
}

Result<std::vector<StudioInvite>, StudioRefusal> Catalogue::invites(const Actor& actor,
                                                                    std::string_view studio_slug) const {
  std::lock_guard lock(mutex_);
  (void)refresh_locked();
  TORVANE_TRY(const Studio* studio, managed_studio_locked(actor, studio_slug, StudioPermission::MembersManage, "see invite links"));
  const std::int64_t now = now_locked();
  std::vector<StudioInvite> usable;
  for (const StudioInvite& invite : studio->invites) {
    if (expired(invite.expires_at, now) || (invite.max_uses > 0 && invite.uses >= invite.max_uses)) continue;
    usable.push_back(invite);
  }
  return usable;
}

Result<void, StudioRefusal> Catalogue::revoke_invite(const Actor& actor, std::string_view studio_slug,
                                                     std::uint64_t id) {
  return change_refusable([&]() -> Result<void, StudioRefusal> {
    TORVANE_TRY(Studio* studio, managed_studio_locked(actor, studio_slug, StudioPermission::MembersManage, "revoke invite links"));
    auto found = std::ranges::find(studio->invites, id, &StudioInvite::id);
    if (found == studio->invites.end()) return fail(refuse(Kind::NotFound, fmt::format("no invite link {}", id)));
    const StudioRole role = found->role;
    studio->invites.erase(found);
    log_locked(*studio, actor, "invite.revoke", fmt::format("an invite link for {}", plural(role)));
    return {};
  });
}

Result<StudioEntry, StudioRefusal> Catalogue::accept_invite(std::string_view email, std::string_view studio_slug,
                                                            std::string_view code) {
  const std::string digest = sha256_hex(code);
  std::optional<StudioEntry> made;
  TORVANE_TRY_VOID(change_refusable([&]() -> Result<void, StudioRefusal> {
    Studio* studio = studio_locked(studio_slug);
    auto invite = studio == nullptr ? std::vector<StudioInvite>::iterator{}
                                    : std::ranges::find(studio->invites, digest, &StudioInvite::code_sha256);
    if (studio == nullptr || invite == studio->invites.end()) {
      return fail(refuse(Kind::NotFound, "this invite link is not valid"));
    }
    if (expired(invite->expires_at, now_locked())) return fail(refuse(Kind::Gone, "this invite link has expired"));
    if (invite->max_uses > 0 && invite->uses >= invite->max_uses) {
      return fail(refuse(Kind::Gone, "this invite link has been used up"));
    }
    if (studio->members.contains(std::string(email))) {
      return fail(refuse(Kind::Conflict, fmt::format("you are already a member of {}", studio->name)));
    }
    ++invite->uses;
    const StudioRole role = invite->role;
    studio->members.emplace(std::string(email), StudioMember{role, utc_timestamp(now_locked())});
    log_locked(*studio, Actor{std::string(email)}, "member.join", fmt::format("as {}", with_article(role)));
    made = StudioEntry{studio->slug, studio->name};
    return {};
  }));
  return std::move(*made);
}

Result<std::pair<StudioToken, std::string>, StudioRefusal> Catalogue::create_token(
    const Actor& actor, std::string_view studio_slug, std::string_view name, std::vector<StudioPermission> permissions,
    std::vector<std::string> games, std::optional<std::uint64_t> expires_days) {
  TORVANE_TRY(std::string token_name, checked_name(name, "a token"));
  if (permissions.empty()) return fail(refuse(Kind::Invalid, "a token needs at least one permission"));
  for (StudioPermission permission : permissions) {
    if (!is_token_permission(permission)) {
      return fail(refuse(Kind::Invalid, fmt::format("a token can't be given {}", permission_name(permission))));
    }
  }
  if (expires_days && (*expires_days < 1 || *expires_days > MAX_DAYS)) {
    return fail(refuse(Kind::Invalid, fmt::format("a token lasts 1 to {} days, or never expires", MAX_DAYS)));
  }
  std::optional<std::pair<StudioToken, std::string>> made;
  TORVANE_TRY_VOID(change_refusable([&]() -> Result<void, StudioRefusal> {
    TORVANE_TRY(Studio* studio, managed_studio_locked(actor, studio_slug, StudioPermission::TokensManage, "create API tokens"));
    if (std::ranges::find(studio->tokens, token_name, &StudioToken::name) != studio->tokens.end()) {
      return fail(refuse(Kind::Conflict, fmt::format("a token named {} exists", token_name)));
    }
    StudioToken token{studio->next_id, token_name, {}, {}, utc_timestamp(now_locked()), "", "", ""};
    for (StudioPermission permission : permissions) {
      if (std::ranges::find(token.permissions, permission) == token.permissions.end()) {
        token.permissions.push_back(permission);
      }
    }
    for (std::string& game : games) {
      auto found = games_.find(game);
      if (found == games_.end() || found->second.studio != studio->slug) {
        return fail(refuse(Kind::Invalid, fmt::format("{} is not a game of {}", game, studio->name)));
      }
      if (std::ranges::find(token.games, game) == token.games.end()) token.games.push_back(std::move(game));
    }
    if (expires_days) token.expires_at = utc_timestamp(now_locked() + static_cast<std::int64_t>(*expires_days) * DAY);
    std::string value = std::string(TOKEN_PREFIX) + random_base64url(32);
    token.value_sha256 = sha256_hex(value);
    ++studio->next_id;
    studio->tokens.push_back(token);
    log_locked(*studio, actor, "token.create", fmt::format("token {}", token.name));
    made = std::pair{std::move(token), std::move(value)};
    return {};
  }));
  return std::move(*made);
}

Result<std::vector<StudioToken>, StudioRefusal> Catalogue::tokens(const Actor& actor,
                                                                  std::string_view studio_slug) const {
  std::lock_guard lock(mutex_);
  (void)refresh_locked();
  TORVANE_TRY(const Studio* studio, managed_studio_locked(actor, studio_slug, StudioPermission::TokensManage, "see API tokens"));
  return studio->tokens;
}

Result<void, StudioRefusal> Catalogue::revoke_token(const Actor& actor, std::string_view studio_slug,
                                                    std::uint64_t id) {
  return change_refusable([&]() -> Result<void, StudioRefusal> {
    TORVANE_TRY(Studio* studio, managed_studio_locked(actor, studio_slug, StudioPermission::TokensManage, "revoke API tokens"));
    auto found = std::ranges::find(studio->tokens, id, &StudioToken::id);
    if (found == studio->tokens.end()) return fail(refuse(Kind::NotFound, fmt::format("no API token {}", id)));
    const std::string name = found->name;
    studio->tokens.erase(found);
    log_locked(*studio, actor, "token.revoke", fmt::format("token {}", name));
    return {};
  });
}

Result<std::vector<AuditEntry>, StudioRefusal> Catalogue::activity(const Actor& actor, std::string_view studio_slug,
                                                                   std::size_t limit) const {
  std::lock_guard lock(mutex_);
  (void)refresh_locked();
  TORVANE_TRY(const Studio* studio, managed_studio_locked(actor, studio_slug, StudioPermission::MembersManage, "see the activity"));
  std::vector<AuditEntry> newest;
  for (auto entry = studio->audit.rbegin(); entry != studio->audit.rend() && newest.size() < limit; ++entry) {
    newest.push_back(*entry);
  }
  return newest;
}

}  // namespace torvane::catalogue_server
