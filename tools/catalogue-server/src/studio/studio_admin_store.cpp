// Running a studio: creating one, members, invite links, API tokens and the
// activity log. Every check (studio_access.hpp) happens under the catalogue
// file's lock, on the newest file, together with the change it guards.

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "store/files.hpp"
#include "studio/studio_access.hpp"
#include "studio/studio_texts.hpp"
#include "torvane/catalogue_server/grant.hpp"
#include "torvane/catalogue_server/names.hpp"
#include "torvane/catalogue_server/studio_store.hpp"
#include "torvane/catalogue_server/timestamp.hpp"

namespace torvane::catalogue_server {
namespace {

using Kind = StudioRefusal::Kind;

// Zero passes this check and stands for no limit: invites and accept_invite compare uses with
// max_uses only when max_uses is above 0.
constexpr std::uint64_t MAX_INVITE_USES = 1000;
// Bounds the day counts of both invites and tokens before they are multiplied into seconds, so the
// largest offset added to now() is 365 * 86400 = 31536000.
constexpr std::uint64_t MAX_DAYS = 365;
// Counted in bytes after trimming, so a name in a script that takes three bytes per letter in
// UTF-8 fits 33 letters.
constexpr std::size_t MAX_NAME = 100;
constexpr std::int64_t DAY = 24 * 60 * 60;
// create_token puts this in front of the random part and use_token turns away a value without it
// before hashing anything. The stored digest covers the prefix too, so changing it makes existing
// tokens stop matching.
constexpr std::string_view TOKEN_PREFIX = "tvn_";

// Cuts spaces, tabs and line ends from both ends and keeps those inside. For "  Ab c\n" first is 2
// and the last kept position is 5, so 5 - 2 + 1 = 4 bytes remain: "Ab c". Text of nothing but
// blanks has to return early, because substr throws when it starts at npos.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Gives back the trimmed copy, which callers must store instead of their own argument. The length
// is measured after trimming, so surrounding blanks never make a name too long. `what` starts the
// message, as in "a studio needs a name".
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

// An empty expires_at means the invite or token never expires. The comparison is between texts, so
// it holds as long as utc_timestamp gives text that sorts in time order. The exact second of
// expiry already counts as expired.
bool expired(const std::string& expires_at, std::int64_t now) {
  return !expires_at.empty() && expires_at <= utc_timestamp(now);
}

// set_member_role and remove_member ask this before taking an owner away, so that a studio keeps
// at least one.
std::size_t owners(const Studio& studio) {
  return static_cast<std::size_t>(std::ranges::count_if(
      studio.members, [](const auto& member) { return member.second.role == StudioRole::Owner; }));
}

// Looks the email up exactly as given and returns a copy of the role, which stays usable after the
// member is erased.
Result<StudioRole, StudioRefusal> member_role(const Studio& studio, std::string_view email) {
  auto member = studio.members.find(std::string(email));
  if (member == studio.members.end()) {
    return fail(refuse(Kind::NotFound, fmt::format("{} is not a member of {}", email, studio.name)));
  }
  return member->second.role;
}

}  // namespace

// Takes no Actor and asks for no permission, so deciding who may call it is up to the caller. The
// user must already have a record; none is made here.
Result<void, std::string> StudioStore::set_platform_admin(std::string_view email, bool admin) {
  return file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    auto user = records.users.find(std::string(email));
    if (user == records.users.end()) return fail(fmt::format("no user {}", email));
    user->second.platform_admin = admin;
    return {};
  });
}

// Goes by membership alone: a platform admin gets no entry for studios they have not joined,
// though studio_view would show them.
std::vector<StudioEntry> StudioStore::studios_of(std::string_view email) const {
  return file_->read([&](const CatalogueRecords& records) {
    std::vector<StudioEntry> entries;
    for (const auto& [slug, studio] : records.studios) {
      if (studio.members.contains(std::string(email))) entries.push_back({slug, studio.name});
    }
    return entries;
  });
}

// Turns a token's plain value into the Actor it stands for. Tokens are stored as digests, so the
// value is hashed once and compared with the tokens of the studios. The lookup runs first through
// touch, and a second time through change when the use falls in a new minute; the second answer
// then replaces the first.
Result<Actor, std::string> StudioStore::use_token(std::string_view value) {
  if (!value.starts_with(TOKEN_PREFIX)) return fail(std::string("invalid token"));
  const std::string digest = sha256_hex(value);
  bool minute_changed = false;
  // Finds the token and notes its use now.
  auto note_use = [&](CatalogueRecords& records) -> Result<Actor, std::string> {
    const std::int64_t at = now();
    for (auto& [slug, studio] : records.studios) {
      for (StudioToken& token : studio.tokens) {
        // A digest that matches ends the search, whether the token turns out usable or expired.
        if (token.value_sha256 != digest) continue;
        if (expired(token.expires_at, at)) return fail(std::string("token expired"));
        std::string used = utc_timestamp(at);
        // Compares the first 16 characters, which reach as far as the minute in text shaped like
        // 2025-03-01T10:15:42. A token that was never used has an empty last_used_at, so its first
        // use counts as a new minute. This must come before the move below empties `used`.
        minute_changed = token.last_used_at.substr(0, 16) != used.substr(0, 16);
        token.last_used_at = std::move(used);
        // The user stays empty, and the studio's slug with the token's id and name say who is
        // acting.
        return Actor{"", slug, token.id, token.name};
      }
    }
    return fail(std::string("invalid token"));
  };
  std::optional<Result<Actor, std::string>> used = file_->touch(note_use);
  // The page shows minutes, so a busy token is written at most once a minute.
  if (!*used || !minute_changed) return std::move(*used);
  // Written on the newest file, where the token may be gone by now.
  (void)file_->change([&](CatalogueRecords& records) -> Result<void, std::string> {
    // Looks the token up again instead of trusting the first answer, so one revoked or expired in
    // between is refused. If this lambda never gets to run, the answer from touch stands.
    used = note_use(records);
    // This text reaches nobody, since the outcome of change is dropped; the caller gets the
    // message held in `used`.
    if (!*used) return fail(std::string("refused"));
    return {};
  });
  return std::move(*used);
}

// Makes a studio with a single member, its owner. The slug and name need no records, so they are
// checked before the file is opened for a change; the rest depends on the current users and
// studios.
Result<void, StudioRefusal> StudioStore::create_studio(const Actor& actor, std::string_view slug, std::string_view name,
                                                       std::string_view owner) {
  TORVANE_TRY_VOID(checked_slug(slug));
  TORVANE_TRY(std::string studio_name, checked_name(name, "a studio"));
  return change_refusable(*file_, [&](CatalogueRecords& records) -> Result<void, StudioRefusal> {
    auto creator = records.users.find(actor.user);
    // A token is refused even if it belongs to a studio run by an admin. The test for a missing
    // user has to stand before the one that reads platform_admin.
    if (actor.is_token() || creator == records.users.end() || !creator->second.platform_admin) {
      return fail(refuse(Kind::Forbidden, "only platform admins can create studios"));
    }
    // An empty owner means the admin becomes the owner. A named owner must already have a user
    // record, so a mistyped address can't end up as the sole owner.
    const std::string owner_email = owner.empty() ? actor.user : std::string(owner);
    if (!records.users.contains(owner_email)) {
      return fail(refuse(Kind::Invalid, fmt::format("{} has not signed in to Torvane yet", owner_email)));
    }
    if (records.studios.contains(std::string(slug))) {
      return fail(refuse(Kind::Conflict, fmt::format("the short name {} is taken", slug)));
    }
    // One timestamp serves both the studio and its first member, so the owner's joined_at equals
    // created_at.
    const std::string created_at = utc_timestamp(now());
    Studio studio{std::string(slug), studio_name, {{owner_email, StudioMember{StudioRole::Owner, created_at}}}};
    studio.created_at = created_at;
    // Logged while the studio is still a local value; the next line moves it, with this entry
    // inside, into the records.
    log_activity(studio, actor, now(), "studio.create", studio_name);
    records.studios.emplace(studio.slug, std::move(studio));
    return {};
  });
}

// Lets in members, platform admins acting as themselves, and whoever authorise accepts for
// GamePlay, which is the way in for a token. Names and roles are copied into the view, so it stays
// valid after the read ends.
Result<StudioView, StudioRefusal> StudioStore::studio_view(const Actor& actor, std::string_view slug) const {
  return file_->read([&](const CatalogueRecords& records) -> Result<StudioView, StudioRefusal> {
    const Studio* studio = find_studio(records, slug);
    if (studio == nullptr) return fail(refuse(Kind::NotFound, fmt::format("no studio {}", slug)));
    auto member = studio->members.find(actor.user);
    auto viewer = records.users.find(actor.user);
    const bool admin = !actor.is_token() && viewer != records.users.end() && viewer->second.platform_admin;
    if (member == studio->members.end() && !admin) {
      TORVANE_TRY_VOID(authorise(*studio, actor, StudioPermission::GamePlay, "", "see this studio"));
    }
    StudioView view{studio->slug, studio->name, std::nullopt, {}, {}};
    // Stays unset for a viewer who is not a member, such as a platform admin looking in.
    if (member != studio->members.end()) view.your_role = std::string(role_name(member->second.role));
    for (const auto& [game_slug, game] : records.games) {
      // Games live in one map for all studios, and their studio field is what ties them to this
      // one.
      if (game.studio != studio->slug) continue;
      StudioGameView entry{game.slug, game.name, game.visibility, {}};
      for (const auto& [name, channel] : game.channels) {
        entry.channels.push_back({name, channel.version, branch_access(channel), channel.is_protected});
      }
      view.games.push_back(std::move(entry));
    }
    for (const auto& [email, role] : studio->members) {
      auto user = records.users.find(email);
      // A member without a user record is shown with the email in place of a name.
      view.members.push_back(
          {email, user == records.users.end() ? email : user->second.name, std::string(role_name(role.role)), role.joined_at});
    }
    // Owners first, then by role, then in the order they joined.
    std::ranges::stable_sort(view.members, [](const StudioMemberView& a, const StudioMemberView& b) {
      // The view holds role names, so the role is read back and ranked by its number in
      // StudioRole. The order of that enum therefore decides the order on the page, and
      // role_from_name must know each name that role_name gives.
      const auto rank = [](const StudioMemberView& m) { return static_cast<int>(*role_from_name(m.role)); };
      if (rank(a) != rank(b)) return rank(a) < rank(b);
      return a.joined_at < b.joined_at;
    });
    return view;
  });
}

// Permission comes first, so a refusal about the slug, name or visibility is given only to an
// actor who may create games here.
Result<void, StudioRefusal> StudioStore::create_studio_game(const Actor& actor, std::string_view studio_slug,
                                                            std::string_view slug, std::string_view name,
                                                            std::string_view visibility) {
  return change_refusable(*file_, [&](CatalogueRecords& records) -> Result<void, StudioRefusal> {
    TORVANE_TRY(Studio* studio, managed_studio(records, actor, studio_slug, StudioPermission::GameManage, "create games"));
    TORVANE_TRY_VOID(checked_slug(slug));
    TORVANE_TRY(std::string game_name, checked_name(name, "a game"));
    if (visibility != "public" && visibility != "private") {
      return fail(refuse(Kind::Invalid, "visibility is public or private"));
    }
    // Game slugs are unique across all studios, not just within this one, because records.games is
    // keyed by slug alone. Without this check the assignment below would replace another game.
    if (records.games.contains(std::string(slug))) {
      return fail(refuse(Kind::Conflict, fmt::format("the short name {} is taken", slug)));
    }
    records.games[std::string(slug)] = Game{std::string(slug), game_name, std::string(visibility), {}, studio->slug};
    log_activity(*studio, actor, now(), "game.create", game_name);
    return {};
  });
}

// The actor must be allowed to assign both the role the member has now and the one they are to
// get. The first check keeps an actor from changing someone out of their reach, the second from
// handing out a role out of their reach.
Result<void, StudioRefusal> StudioStore::set_member_role(const Actor& actor, std::string_view studio_slug,
                                                         std::string_view email, StudioRole role) {
  return change_refusable(*file_, [&](CatalogueRecords& records) -> Result<void, StudioRefusal> {
    TORVANE_TRY(Studio* studio, managed_studio(records, actor, studio_slug, StudioPermission::MembersManage, "change roles"));
    // at throws for an actor who is not a member, so this depends on managed_studio having refused
    // such actors for MembersManage.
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
    // Setting the same role again succeeds without an activity entry, but still after the
    // permission checks.
    if (current == role) return {};
    // The new role is known to differ here, so a current owner is about to stop being one. With
    // two owners this passes and leaves one; with one it is refused.
    if (current == StudioRole::Owner && owners(*studio) == 1) {
      return fail(refuse(Kind::Conflict, "a studio needs at least one owner"));
    }
    studio->members.at(std::string(email)).role = role;
    log_activity(*studio, actor, now(), "member.role", fmt::format("{} to {}", email, role_name(role)));
    return {};
  });
}

// Serves both leaving and removing someone else. It uses find_studio and a separate authorise call
// because a member may leave without the MembersManage permission.
Result<void, StudioRefusal> StudioStore::remove_member(const Actor& actor, std::string_view studio_slug,
                                                       std::string_view email) {
  return change_refusable(*file_, [&](CatalogueRecords& records) -> Result<void, StudioRefusal> {
    Studio* studio = find_studio(records, studio_slug);
    if (studio == nullptr) return fail(refuse(Kind::NotFound, fmt::format("no studio {}", studio_slug)));
    const bool leaving = !actor.is_token() && actor.user == email;
    if (!leaving) {
      TORVANE_TRY_VOID(authorise(*studio, actor, StudioPermission::MembersManage, "", "remove members"));
    }
    TORVANE_TRY(const StudioRole current, member_role(*studio, email));
    // Someone leaving needs no power over their own role. The test on `leaving` also keeps the
    // lookup of the actor's membership to the case where authorise has run.
    if (!leaving && !may_assign(studio->members.at(actor.user).role, current)) {
      return fail(refuse(
          Kind::Forbidden,
          fmt::format("{} can't remove {}", with_article(studio->members.at(actor.user).role), with_article(current))));
    }
    // Holds for leaving and removing alike; only the message differs.
    if (current == StudioRole::Owner && owners(*studio) == 1) {
      return fail(refuse(Kind::Conflict, leaving ? "the last owner can't leave; make someone else an owner first"
                                                 : "a studio needs at least one owner"));
    }
    studio->members.erase(std::string(email));
    if (leaving) {
      log_activity(*studio, actor, now(), "member.leave", studio->name);
    } else {
      log_activity(*studio, actor, now(), "member.remove", email);
    }
    return {};
  });
}

// Returns the stored invite together with its plain code. The records keep just the digest of the
// code, so this is the one time it can be handed out. A max_uses of 0 means unlimited uses and an
// expires_days of 0 means no expiry.
Result<std::pair<StudioInvite, std::string>, StudioRefusal> StudioStore::create_invite(const Actor& actor,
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
  // The lambda can return only success or a refusal, so the invite travels out through this
  // variable. It is set right before the lambda's single successful return, which is why it can be
  // read without a test at the end.
  std::optional<std::pair<StudioInvite, std::string>> made;
  TORVANE_TRY_VOID(change_refusable(*file_, [&](CatalogueRecords& records) -> Result<void, StudioRefusal> {
    TORVANE_TRY(Studio* studio, managed_studio(records, actor, studio_slug, StudioPermission::MembersManage, "create invite links"));
    const StudioRole mine = studio->members.at(actor.user).role;
    if (!may_assign(mine, role)) {
      return fail(refuse(Kind::Forbidden, fmt::format("{} can't invite {}", with_article(mine), plural(role))));
    }
    std::string code = random_base64url(18);
    // Invites and tokens draw their ids from the same counter, so within a studio an id is not
    // used for both.
    StudioInvite invite{studio->next_id++, role, 0, max_uses, "", actor.user, sha256_hex(code)};
    if (expires_days > 0) {
      // For 7 days this adds 7 * 86400 = 604800 seconds.
      invite.expires_at = utc_timestamp(now() + static_cast<std::int64_t>(expires_days) * DAY);
    }
    // Stores a copy, since the original is moved into the result below.
    studio->invites.push_back(invite);
    log_activity(*studio, actor, now(), "invite.create", fmt::format("an invite link for {}", plural(role)));
    made = std::pair{std::move(invite), std::move(code)};
    return {};
  }));
  return std::move(*made);
}

// Lists the invites that can still be accepted. Expired and used-up ones are skipped here but stay
// in the records until revoked. The two conditions match those in accept_invite and should change
// together with them.
Result<std::vector<StudioInvite>, StudioRefusal> StudioStore::invites(const Actor& actor,
                                                                      std::string_view studio_slug) const {
  return file_->read([&](const CatalogueRecords& records) -> Result<std::vector<StudioInvite>, StudioRefusal> {
    TORVANE_TRY(const Studio* studio, managed_studio(records, actor, studio_slug, StudioPermission::MembersManage, "see invite links"));
    const std::int64_t at = now();
    std::vector<StudioInvite> usable;
    for (const StudioInvite& invite : studio->invites) {
      // An invite with max_uses 5 drops out at its fifth use; one with max_uses 0 never does.
      if (expired(invite.expires_at, at) || (invite.max_uses > 0 && invite.uses >= invite.max_uses)) continue;
      usable.push_back(invite);
    }
    return usable;
  });
}

Result<void, StudioRefusal> StudioStore::revoke_invite(const Actor& actor, std::string_view studio_slug,
                                                       std::uint64_t id) {
  return change_refusable(*file_, [&](CatalogueRecords& records) -> Result<void, StudioRefusal> {
    TORVANE_TRY(Studio* studio, managed_studio(records, actor, studio_slug, StudioPermission::MembersManage, "revoke invite links"));
    auto found = std::ranges::find(studio->invites, id, &StudioInvite::id);
    if (found == studio->invites.end()) return fail(refuse(Kind::NotFound, fmt::format("no invite link {}", id)));
    // Copied because erase leaves `found` unusable, and the activity entry still needs the role.
    const StudioRole role = found->role;
    studio->invites.erase(found);
    log_activity(*studio, actor, now(), "invite.revoke", fmt::format("an invite link for {}", plural(role)));
    return {};
  });
}

// Matches the link by the digest of its code and adds `email` as a member with the invite's role.
// The email is taken as given, so the caller must have established who is signed in.
Result<StudioEntry, StudioRefusal> StudioStore::accept_invite(std::string_view email, std::string_view studio_slug,
                                                              std::string_view code) {
  const std::string digest = sha256_hex(code);
  std::optional<StudioEntry> made;
  TORVANE_TRY_VOID(change_refusable(*file_, [&](CatalogueRecords& records) -> Result<void, StudioRefusal> {
    Studio* studio = find_studio(records, studio_slug);
    // Without a studio there is no list to search, so the iterator is an empty placeholder. The
    // condition below tests the studio first and so never compares it.
    auto invite = studio == nullptr ? std::vector<StudioInvite>::iterator{}
                                    : std::ranges::find(studio->invites, digest, &StudioInvite::code_sha256);
    if (studio == nullptr || invite == studio->invites.end()) {
      // An unknown studio and an unknown code get the same answer, so the reply doesn't tell which
      // of the two was wrong.
      return fail(refuse(Kind::NotFound, "this invite link is not valid"));
    }
    if (expired(invite->expires_at, now())) return fail(refuse(Kind::Gone, "this invite link has expired"));
    if (invite->max_uses > 0 && invite->uses >= invite->max_uses) {
      return fail(refuse(Kind::Gone, "this invite link has been used up"));
    }
    // Stands before the count goes up, so a member who opens the link again doesn't use up one of
    // its places and keeps their present role.
    if (studio->members.contains(std::string(email))) {
      return fail(refuse(Kind::Conflict, fmt::format("you are already a member of {}", studio->name)));
    }
    ++invite->uses;
    const StudioRole role = invite->role;
    studio->members.emplace(std::string(email), StudioMember{role, utc_timestamp(now())});
    log_activity(*studio, Actor{std::string(email)}, now(), "member.join", fmt::format("as {}", with_article(role)));
    made = StudioEntry{studio->slug, studio->name};
    return {};
  }));
  return std::move(*made);
}

// Returns the stored token together with its plain value, which is not kept. Checks that need no
// records come first. Unlike create_invite, which takes 0 as no expiry, a missing expires_days
// means the token never expires and 0 is refused.
Result<std::pair<StudioToken, std::string>, StudioRefusal> StudioStore::create_token(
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
  TORVANE_TRY_VOID(change_refusable(*file_, [&](CatalogueRecords& records) -> Result<void, StudioRefusal> {
    TORVANE_TRY(Studio* studio, managed_studio(records, actor, studio_slug, StudioPermission::TokensManage, "create API tokens"));
    // Expired tokens stay in the list, so their names remain taken until they are revoked.
    if (std::ranges::find(studio->tokens, token_name, &StudioToken::name) != studio->tokens.end()) {
      return fail(refuse(Kind::Conflict, fmt::format("a token named {} exists", token_name)));
    }
    // Reads the id without advancing the counter, because an unknown game below can still refuse
    // the request; the counter moves on once nothing can fail.
    StudioToken token{studio->next_id, token_name, {}, {}, utc_timestamp(now()), "", "", ""};
    for (StudioPermission permission : permissions) {
      // Repeated permissions are dropped and the order of first mention is kept.
      if (std::ranges::find(token.permissions, permission) == token.permissions.end()) {
        token.permissions.push_back(permission);
      }
    }
    for (std::string& game : games) {
      auto found = records.games.find(game);
      // A token can't name another studio's game; one wrong entry refuses the whole request.
      if (found == records.games.end() || found->second.studio != studio->slug) {
        return fail(refuse(Kind::Invalid, fmt::format("{} is not a game of {}", game, studio->name)));
      }
      if (std::ranges::find(token.games, game) == token.games.end()) token.games.push_back(std::move(game));
    }
    if (expires_days) token.expires_at = utc_timestamp(now() + static_cast<std::int64_t>(*expires_days) * DAY);
    std::string value = std::string(TOKEN_PREFIX) + random_base64url(32);
    // The digest is of the full value, prefix included, because use_token hashes what it receives
    // without cutting anything off.
    token.value_sha256 = sha256_hex(value);
    ++studio->next_id;
    studio->tokens.push_back(token);
    log_activity(*studio, actor, now(), "token.create", fmt::format("token {}", token.name));
    made = std::pair{std::move(token), std::move(value)};
    return {};
  }));
  return std::move(*made);
}

// Unlike invites, this leaves expired tokens in the list, so they can still be seen and revoked.
// The entries carry digests, not plain values.
Result<std::vector<StudioToken>, StudioRefusal> StudioStore::tokens(const Actor& actor,
                                                                    std::string_view studio_slug) const {
  return file_->read([&](const CatalogueRecords& records) -> Result<std::vector<StudioToken>, StudioRefusal> {
    TORVANE_TRY(const Studio* studio, managed_studio(records, actor, studio_slug, StudioPermission::TokensManage, "see API tokens"));
    return studio->tokens;
  });
}

// Once the entry is gone, use_token finds no matching digest and answers "invalid token".
Result<void, StudioRefusal> StudioStore::revoke_token(const Actor& actor, std::string_view studio_slug,
                                                      std::uint64_t id) {
  return change_refusable(*file_, [&](CatalogueRecords& records) -> Result<void, StudioRefusal> {
    TORVANE_TRY(Studio* studio, managed_studio(records, actor, studio_slug, StudioPermission::TokensManage, "revoke API tokens"));
    auto found = std::ranges::find(studio->tokens, id, &StudioToken::id);
    if (found == studio->tokens.end()) return fail(refuse(Kind::NotFound, fmt::format("no API token {}", id)));
    // Copied before erase, which destroys the token the name belongs to.
    const std::string name = found->name;
    studio->tokens.erase(found);
    log_activity(*studio, actor, now(), "token.revoke", fmt::format("token {}", name));
    return {};
  });
}

// Walks the log from its end and stops at `limit`: entries A, B, C with a limit of 2 give C, B. A
// limit of 0 gives an empty list.
Result<std::vector<AuditEntry>, StudioRefusal> StudioStore::activity(const Actor& actor, std::string_view studio_slug,
                                                                     std::size_t limit) const {
  return file_->read([&](const CatalogueRecords& records) -> Result<std::vector<AuditEntry>, StudioRefusal> {
    TORVANE_TRY(const Studio* studio, managed_studio(records, actor, studio_slug, StudioPermission::MembersManage, "see the activity"));
    std::vector<AuditEntry> newest;
    for (auto entry = studio->audit.rbegin(); entry != studio->audit.rend() && newest.size() < limit; ++entry) {
      newest.push_back(*entry);
    }
    return newest;
  });
}

}  // namespace torvane::catalogue_server
