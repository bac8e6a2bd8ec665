/*
 * Ties each plain struct of the studio's administration API to its JSON form through a constexpr
 * json_record overload, which pairs JSON keys with member pointers. The overloads differ only in
 * their Tag argument and stand in the same namespace as the structs, so argument-dependent lookup
 * can find the right one. The answers come first, some over types from studio_store.hpp and some
 * over structs declared here, with listed_json to wrap a list of them under one key. The request
 * bodies follow. No code here checks what a text means: roles, permissions, visibilities and slugs
 * stay plain strings, so whoever reads a body must check them.
 */
#pragma once
// The request bodies and answers of the studio's administration routes,
// each declared once for the JSON reader and writer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/catalogue_server/studio_store.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/json/record.hpp"

namespace torvane::catalogue_server {

// --- answers

constexpr auto json_record(json::Tag<StudioBranchView>) {
  // The member is is_protected but the key is "protected", since that word is reserved in C++. The
  // key is what clients see, so renaming the member is harmless and renaming the key is not.
  return json::record<StudioBranchView>("StudioBranch", json::required("name", &StudioBranchView::name),
                                        json::required("version", &StudioBranchView::version),
                                        json::required("access", &StudioBranchView::access),
                                        json::required("protected", &StudioBranchView::is_protected));
}

constexpr auto json_record(json::Tag<StudioGameView>) {
  return json::record<StudioGameView>(
      "StudioGame", json::required("slug", &StudioGameView::slug), json::required("name", &StudioGameView::name),
      json::required("visibility", &StudioGameView::visibility), json::required("channels", &StudioGameView::channels));
}

constexpr auto json_record(json::Tag<StudioMemberView>) {
  return json::record<StudioMemberView>("StudioMember", json::required("email", &StudioMemberView::email),
                                        json::required("name", &StudioMemberView::name),
                                        json::required("role", &StudioMemberView::role),
                                        json::required("joined_at", &StudioMemberView::joined_at));
}

constexpr auto json_record(json::Tag<StudioView>) {
  // your_role is the one value of a studio that can be none; code that fills the view must set the
  // rest.
  return json::record<StudioView>(
      "Studio", json::required("slug", &StudioView::slug), json::required("name", &StudioView::name),
      json::optional("your_role", &StudioView::your_role), json::required("games", &StudioView::games),
      json::required("members", &StudioView::members));
}

constexpr auto json_record(json::Tag<StudioEntry>) {
  return json::record<StudioEntry>("StudioEntry", json::required("slug", &StudioEntry::slug),
                                   json::required("name", &StudioEntry::name));
}

constexpr auto json_record(json::Tag<VersionBuildView>) {
  return json::record<VersionBuildView>("VersionBuild", json::required("platform", &VersionBuildView::platform),
                                        json::required("total_size", &VersionBuildView::total_size),
                                        json::required("uploaded_by", &VersionBuildView::uploaded_by));
}

constexpr auto json_record(json::Tag<VersionView>) {
  return json::record<VersionView>(
      "Version", json::required("version", &VersionView::version), json::required("draft", &VersionView::draft),
      json::optional("created_at", &VersionView::created_at), json::required("builds", &VersionView::builds));
}

// max_uses is a plain number here but optional in NewInviteBody, so a request without it has to be
// turned into a number before the invite can be shown.
struct InviteView {
  std::uint64_t id = 0;
  std::string role;
  std::uint64_t uses = 0;
  std::uint64_t max_uses = 0;
  std::optional<std::string> expires_at;
  std::optional<std::string> created_by;
  std::optional<std::string> url;  // only in the answer that made it
};

constexpr auto json_record(json::Tag<InviteView>) {
  // url alone asks to be left out when it is none. The other two optional fields keep the default
  // way of writing none, so a client can tell "no expiry" from a key that this answer does not
  // carry.
  return json::record<InviteView>(
      "Invite", json::required("id", &InviteView::id), json::required("role", &InviteView::role),
      json::required("uses", &InviteView::uses), json::required("max_uses", &InviteView::max_uses),
      json::optional("expires_at", &InviteView::expires_at), json::optional("created_by", &InviteView::created_by),
      json::optional("url", &InviteView::url, json::WhenNone::LeaveOut));
}

// For games, none and an empty list are two different values: none stands for every game, an empty
// list names no game. Test whether the list is there before testing whether it is empty, or a
// token for no game would look like one for all.
struct TokenView {
  std::uint64_t id = 0;
  std::string name;
  std::vector<std::string> permissions;
  std::optional<std::vector<std::string>> games;  // none: every game
  std::string created_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> token;  // only in the answer that made it
};

constexpr auto json_record(json::Tag<TokenView>) {
  // As with an invite's url, the key "token" is missing altogether from answers that do not carry
  // the token's text.
  return json::record<TokenView>(
      "Token", json::required("id", &TokenView::id), json::required("name", &TokenView::name),
      json::required("permissions", &TokenView::permissions), json::optional("games", &TokenView::games),
      json::required("created_at", &TokenView::created_at), json::optional("last_used_at", &TokenView::last_used_at),
      json::optional("expires_at", &TokenView::expires_at),
      json::optional("token", &TokenView::token, json::WhenNone::LeaveOut));
}

// The sender of a request is an Actor, which is either a user or an API token, so both names are
// optional here.
struct AuditView {
  std::string created_at;
  std::optional<std::string> user;
  std::optional<std::string> token;
  std::string action;
  std::string target;
};

constexpr auto json_record(json::Tag<AuditView>) {
  return json::record<AuditView>("AuditEntry", json::required("created_at", &AuditView::created_at),
                                 json::optional("user", &AuditView::user), json::optional("token", &AuditView::token),
                                 json::required("action", &AuditView::action),
                                 json::required("target", &AuditView::target));
}

// {key: [items]}
template <class T>
std::string listed_json(std::string_view key, const std::vector<T>& items) {
  // With the key "invites" and two items this gives {"invites": [{...}, {...}]}, and an empty
  // vector gives an empty list under the key. The key has to be written before its value, and
  // take() comes last, once the object is closed.
  json::Writer out;
  out.begin_object();
  out.key(key);
  json::write(out, items);
  out.end_object();
  return out.take();
}

// --- request bodies

struct NewStudioBody {
  std::string slug;
  std::string name;
  std::optional<std::string> owner;
};

constexpr auto json_record(json::Tag<NewStudioBody>) {
  return json::record<NewStudioBody>("NewStudio", json::required("slug", &NewStudioBody::slug),
                                     json::required("name", &NewStudioBody::name),
                                     json::optional("owner", &NewStudioBody::owner));
}

// The initialiser of visibility works together with json::defaulted below: a body without the key
// leaves the game "public". Changing the initialiser changes what such requests create.
struct NewGameBody {
  std::string slug;
  std::string name;
  std::string visibility = "public";
};

constexpr auto json_record(json::Tag<NewGameBody>) {
  return json::record<NewGameBody>("NewGame", json::required("slug", &NewGameBody::slug),
                                   json::required("name", &NewGameBody::name),
                                   json::defaulted("visibility", &NewGameBody::visibility));
}

// role may be none, so one body serves requests that name a member with a role and those that name
// only the email. The handler decides what a missing role means.
struct MemberBody {
  std::string email;
  std::optional<std::string> role;
};

constexpr auto json_record(json::Tag<MemberBody>) {
  return json::record<MemberBody>("Member", json::required("email", &MemberBody::email),
                                  json::optional("role", &MemberBody::role));
}

// Both numbers have two spellings of "no limit", none and 0. A handler that tests only for none
// would take 0 as a limit of zero uses or as an expiry after zero days.
struct NewInviteBody {
  std::string role;
  std::optional<std::uint64_t> max_uses;      // 0 or none: no limit
  std::optional<std::uint64_t> expires_days;  // 0 or none: never
};

constexpr auto json_record(json::Tag<NewInviteBody>) {
  return json::record<NewInviteBody>("NewInvite", json::required("role", &NewInviteBody::role),
                                     json::optional("max_uses", &NewInviteBody::max_uses),
                                     json::optional("expires_days", &NewInviteBody::expires_days));
}

// games keeps the difference between none and an empty list that TokenView shows. The note on
// expires_days speaks of none only, unlike the one for invites, so 0 needs its own decision in the
// handler.
struct NewTokenBody {
  std::string name;
  std::vector<std::string> permissions;
  std::optional<std::vector<std::string>> games;
  std::optional<std::uint64_t> expires_days;  // none: never
};

constexpr auto json_record(json::Tag<NewTokenBody>) {
  return json::record<NewTokenBody>("NewToken", json::required("name", &NewTokenBody::name),
                                    json::required("permissions", &NewTokenBody::permissions),
                                    json::optional("games", &NewTokenBody::games),
                                    json::optional("expires_days", &NewTokenBody::expires_days));
}

// visibility is required and has no default, unlike in NewGameBody: a settings change that forgot
// it must not turn a game public.
struct GameSettingsBody {
  std::string visibility;
};

constexpr auto json_record(json::Tag<GameSettingsBody>) {
  return json::record<GameSettingsBody>("GameSettings", json::required("visibility", &GameSettingsBody::visibility));
}

// Each setting can be sent alone. The optional bool has three states: {"protected": false} asks
// for the protection to be lifted, while a body without the key says nothing about it.
struct BranchSettingsBody {
  std::optional<std::string> access;
  std::optional<bool> is_protected;
};

constexpr auto json_record(json::Tag<BranchSettingsBody>) {
  return json::record<BranchSettingsBody>("BranchSettings", json::optional("access", &BranchSettingsBody::access),
                                          json::optional("protected", &BranchSettingsBody::is_protected));
}

}  // namespace torvane::catalogue_server
