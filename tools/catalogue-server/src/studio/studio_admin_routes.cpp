// The studio's administration: studios, members, invite links, API tokens,
// the activity log, and a game's versions, visibility and branch settings.
// Every route needs a bearer (a signed-in user, or an API token within its
// studio, permissions and games); the catalogue checks what it may do.

#include "studio/studio_routes.hpp"

#include <charconv>

#include <fmt/core.h>

#include "answers/request_body.hpp"
#include "studio/studio_records.hpp"
#include "torvane/catalogue_server/names.hpp"

namespace torvane::catalogue_server {
namespace {

using Kind = StudioRefusal::Kind;

constexpr std::size_t DEFAULT_ACTIVITY = 100;
constexpr std::size_t MAX_ACTIVITY = 1000;

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

Reply done(const Result<void, StudioRefusal>& result) {
  if (!result) return refusal_reply(result.error());
  return json_reply("{}");
}

std::optional<std::string> unless_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

InviteView invite_view(const StudioInvite& invite) {
  return InviteView{invite.id,       std::string(role_name(invite.role)), invite.uses,
                    invite.max_uses, unless_empty(invite.expires_at),     unless_empty(invite.created_by),
                    std::nullopt};
}

TokenView token_view(const StudioToken& token) {
  TokenView view{token.id,
                 token.name,
                 {},
                 std::nullopt,
                 token.created_at,
                 unless_empty(token.last_used_at),
                 unless_empty(token.expires_at),
                 std::nullopt};
  for (StudioPermission permission : token.permissions) view.permissions.emplace_back(permission_name(permission));
  if (!token.games.empty()) view.games = token.games;
  return view;
}

Reply list_studios(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  return json_reply(listed_json("studios", routes.studios.studios_of(actor->user)));
}

Reply create_studio(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  auto body = read_body<NewStudioBody>(call);
  if (!body) return body.error();
  if (auto made = routes.studios.create_studio(*actor, body->slug, body->name, body->owner.value_or("")); !made) {
    return refusal_reply(made.error());
  }
  auto view = routes.studios.studio_view(*actor, body->slug);
  if (!view) return refusal_reply(view.error());
  return json_reply(json::to_json(*view));
}

Reply read_studio(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  auto view = routes.studios.studio_view(*actor, call.args[0]);
  if (!view) return refusal_reply(view.error());
  return json_reply(json::to_json(*view));
}

Reply create_game(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  auto body = read_body<NewGameBody>(call);
  if (!body) return body.error();
  auto made = routes.studios.create_studio_game(*actor, call.args[0], body->slug, body->name, body->visibility);
  if (!made) return refusal_reply(made.error());
  auto game = routes.games.game(body->slug);
  return json_reply(json::to_json(StudioGameView{game->slug, game->name, game->visibility, {}}));
}

Reply change_member(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  auto body = read_body<MemberBody>(call);
  if (!body) return body.error();
  auto role = role_from_name(body->role.value_or(""));
  if (!role) return error_reply(400, "a role is owner, admin, developer or tester");
  return done(routes.studios.set_member_role(*actor, call.args[0], body->email, *role));
}

Reply remove_member(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  auto body = read_body<MemberBody>(call);
  if (!body) return body.error();
  return done(routes.studios.remove_member(*actor, call.args[0], body->email));
}

Reply list_invites(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  auto invites = routes.studios.invites(*actor, call.args[0]);
  if (!invites) return refusal_reply(invites.error());
  std::vector<InviteView> views;
  for (const StudioInvite& invite : *invites) views.push_back(invite_view(invite));
  return json_reply(listed_json("invites", views));
}

Reply create_invite(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  auto body = read_body<NewInviteBody>(call);
  if (!body) return body.error();
  auto role = role_from_name(body->role);
  if (!role) return error_reply(400, "a role is owner, admin, developer or tester");
  const std::string& studio = call.args[0];
  auto made = routes.studios.create_invite(*actor, studio, *role, body->max_uses.value_or(0),
                                              body->expires_days.value_or(0));
  if (!made) return refusal_reply(made.error());
  InviteView view = invite_view(made->first);
  view.url = fmt::format("{}/join/{}/{}", public_base(call.request, routes.base_url), studio, made->second);
  return json_reply(json::to_json(view));
}

Reply revoke_invite(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  auto id = number(call.args[1]);
  if (!id) return error_reply(404, fmt::format("no invite link {}", call.args[1]));
  return done(routes.studios.revoke_invite(*actor, call.args[0], *id));
}

// Only a signed-in person joins: an API token is nobody to add.
Reply accept_invite(StudioRoutes& routes, const Call& call) {
  auto viewer = routes.signed_in(call.request);
  if (!viewer) return error_reply(401, call.request.has_header("Authorization") ? "invalid token" : "sign in first");
  auto joined = routes.studios.accept_invite(viewer->email, call.args[0], call.args[1]);
  if (!joined) return refusal_reply(joined.error());
  return json_reply(json::to_json(*joined));
}

Reply list_tokens(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  auto tokens = routes.studios.tokens(*actor, call.args[0]);
  if (!tokens) return refusal_reply(tokens.error());
  std::vector<TokenView> views;
  for (const StudioToken& token : *tokens) views.push_back(token_view(token));
  return json_reply(listed_json("tokens", views));
}

Reply create_token(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  auto body = read_body<NewTokenBody>(call);
  if (!body) return body.error();
  std::vector<StudioPermission> permissions;
  for (const std::string& name : body->permissions) {
    auto permission = permission_from_name(name);
    if (!permission) return error_reply(400, fmt::format("unknown permission {}", name));
    permissions.push_back(*permission);
  }
  auto made = routes.studios.create_token(*actor, call.args[0], body->name, std::move(permissions),
                                             body->games.value_or(std::vector<std::string>{}), body->expires_days);
  if (!made) return refusal_reply(made.error());
  TokenView view = token_view(made->first);
  view.token = std::move(made->second);
  return json_reply(json::to_json(view));
}

Reply revoke_token(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  auto id = number(call.args[1]);
  if (!id) return error_reply(404, fmt::format("no API token {}", call.args[1]));
  return done(routes.studios.revoke_token(*actor, call.args[0], *id));
}

Reply studio_activity(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  std::size_t limit = DEFAULT_ACTIVITY;
  if (const std::string* text = call.target.param("limit")) {
    auto asked = number(*text);
    if (!asked || *asked < 1 || *asked > MAX_ACTIVITY) {
      return error_reply(400, fmt::format("limit is a number from 1 to {}", MAX_ACTIVITY));
    }
    limit = static_cast<std::size_t>(*asked);
  }
  auto entries = routes.studios.activity(*actor, call.args[0], limit);
  if (!entries) return refusal_reply(entries.error());
  std::vector<AuditView> views;
  for (const AuditEntry& entry : *entries) {
    views.push_back(
        {entry.created_at, unless_empty(entry.user), unless_empty(entry.token), entry.action, entry.target});
  }
  return json_reply(listed_json("entries", views));
}

Reply game_versions(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  auto versions = routes.studios.versions(*actor, call.args[0]);
  if (!versions) return refusal_reply(versions.error());
  return json_reply(listed_json("versions", *versions));
}

Reply game_settings(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  auto body = read_body<GameSettingsBody>(call);
  if (!body) return body.error();
  return done(routes.studios.set_visibility(*actor, call.args[0], body->visibility));
}

Reply branch_settings(StudioRoutes& routes, const Call& call) {
  auto actor = routes.sender(call.request);
  if (!actor) return actor.error();
  auto body = read_body<BranchSettingsBody>(call);
  if (!body) return body.error();
  if (!body->access && !body->is_protected) return error_reply(400, "nothing to change: give access or protected");
  return done(
      routes.studios.set_branch_settings(*actor, call.args[0], call.args[1], body->access, body->is_protected));
}

std::optional<RouteMatch> match_studios(StudioRoutes& routes, std::string_view method,
                                        const std::vector<std::string>& s) {
  const std::size_t n = s.size();
  if (n == 2) {
    return method == "POST" ? route_to(routes, Route::Studios, create_studio, "POST")
                            : route_to(routes, Route::Studios, list_studios, "GET");
  }
  const std::string& studio = s[2];
  if (n == 3) return route_to(routes, Route::Studio, read_studio, "GET", {studio});
  const std::string& part = s[3];
  if (n == 4 && part == "games") return route_to(routes, Route::StudioGames, create_game, "POST", {studio});
  if (n == 4 && part == "members") return route_to(routes, Route::Members, change_member, "PATCH", {studio});
  if (n == 5 && part == "members" && s[4] == "remove") {
    return route_to(routes, Route::MemberRemove, remove_member, "POST", {studio});
  }
  if (n == 4 && part == "invites") {
    return method == "POST" ? route_to(routes, Route::Invites, create_invite, "POST", {studio})
                            : route_to(routes, Route::Invites, list_invites, "GET", {studio});
  }
  if (n == 5 && part == "invites") return route_to(routes, Route::Invite, revoke_invite, "DELETE", {studio, s[4]});
  if (n == 4 && part == "tokens") {
    return method == "POST" ? route_to(routes, Route::Tokens, create_token, "POST", {studio})
                            : route_to(routes, Route::Tokens, list_tokens, "GET", {studio});
  }
  if (n == 5 && part == "tokens") return route_to(routes, Route::Token, revoke_token, "DELETE", {studio, s[4]});
  if (n == 4 && part == "audit") return route_to(routes, Route::Audit, studio_activity, "GET", {studio});
  return std::nullopt;
}

}  // namespace

Reply refusal_reply(const StudioRefusal& refusal) {
  switch (refusal.kind) {
    case Kind::Invalid:
      return error_reply(400, refusal.message);
    case Kind::Forbidden:
      return error_reply(403, refusal.message);
    case Kind::NotFound:
      return error_reply(404, refusal.message);
    case Kind::Conflict:
      return error_reply(409, refusal.message);
    case Kind::Gone:
      return error_reply(410, refusal.message);
    case Kind::NeedsExpose: {
      json::Writer out;
      out.begin_object();
      out.key("error");
      out.string(refusal.message);
      out.key("expose");
      out.begin_array();
      for (const auto& [game, version] : refusal.expose) {
        out.begin_object();
        out.key("game");
        out.string(game);
        out.key("version");
        out.string(version);
        out.end_object();
      }
      out.end_array();
      out.end_object();
      return json_reply(out.take(), 409);
    }
    case Kind::Unsaved:
      break;
  }
  return error_reply(500, refusal.message);
}

std::optional<RouteMatch> match_studio_admin(StudioRoutes& routes, std::string_view method,
                                             const std::vector<std::string>& s) {
  if (s.size() >= 2 && s.size() <= 5 && s[0] == "api" && s[1] == "studios") return match_studios(routes, method, s);
  if (s.size() == 3 && s[0] == "join") {
    return route_to(routes, Route::InviteAccept, accept_invite, "POST", {s[1], s[2]});
  }
  if (s.size() < 3 || s[0] != "api" || s[1] != "games") return std::nullopt;
  if (s.size() == 3) return route_to(routes, Route::GameSettings, game_settings, "PATCH", {s[2]});
  if (s.size() == 4 && s[3] == "versions") return route_to(routes, Route::Versions, game_versions, "GET", {s[2]});
  // A branch is also read (GET) and moved (PUT) at this address.
  if (method == "PATCH" && s.size() == 5 && s[3] == "channels") {
    return route_to(routes, Route::BranchSettings, branch_settings, "PATCH", {s[2], s[4]});
  }
  return std::nullopt;
}

}  // namespace torvane::catalogue_server
