// The catalogue's routes: game list, access grant, channel pointers, joining,
// and the private content that needs the grant header.

#include <fmt/core.h>

#include "catalogue/catalogue_answers.hpp"
#include "server/server_impl.hpp"
#include "torvane/catalogue_server/names.hpp"

namespace torvane::catalogue_server {
namespace {

constexpr std::string_view GRANT_HEADER = "x-torvane-grant";

Reply no_session(const httplib::Request& request) {
  return error_reply(401, request.has_header("Authorization") ? "invalid token" : "sign in first");
}

// The scope of the request's grant, or the answer that refuses it.
Result<GrantScope, Reply> grant_of(Server::Impl& server, const httplib::Request& request) {
  auto token = request.get_header_value(std::string(GRANT_HEADER));
  auto scope = server.grants.check(token, unix_now());
  if (scope) return std::move(*scope);
  switch (scope.error()) {
    case GrantRefusal::Missing:
      return fail(error_reply(401, "missing grant"));
    case GrantRefusal::Expired:
      return fail(error_reply(401, "grant expired"));
    case GrantRefusal::Invalid:
      break;
  }
  return fail(error_reply(401, "invalid grant"));
}

bool covers_game(const GrantScope& scope, std::string_view slug) { return scope.contains(std::string(slug)); }

bool covers_channel(const GrantScope& scope, std::string_view slug, std::string_view channel) {
  auto found = scope.find(std::string(slug));
  return found != scope.end() && found->second.contains(std::string(channel));
}

Reply not_covered(std::string_view what) { return error_reply(403, fmt::format("the grant does not cover {}", what)); }

}  // namespace

Reply game_list(Server::Impl& server, const Call& call) {
  std::optional<User> viewer;
  if (call.request.has_header("Authorization")) {
    viewer = server.bearer_user(call.request);
    if (!viewer) return no_session(call.request);
  }
  return json_reply(game_list_json(server.catalogue->visible_games(viewer ? &*viewer : nullptr), server.current_cdn()));
}

Reply access_grant(Server::Impl& server, const Call& call) {
  auto viewer = server.bearer_user(call.request);
  if (!viewer) return no_session(call.request);
  auto exp = unix_now() + static_cast<std::uint64_t>(server.grant_lifetime_secs.load());
  auto token = server.grants.issue(server.catalogue->grant_scope(*viewer), exp);
  return json_reply(grant_answer_json(token, server.catalogue->visible_games(&*viewer), server.current_cdn()));
}

Reply public_pointer(Server::Impl& server, const Call& call) {
  const auto& slug = call.args[0];
  const auto& channel = call.args[1];
  // A restricted channel is not there for the public routes.
  if (!is_slug(slug) || !is_label(channel) || !server.catalogue->channel_is_public(slug, channel)) {
    return error_reply(404, "not found");
  }
  auto pointer = server.catalogue->pointer(slug, channel);
  if (!pointer) return error_reply(404, "not found");
  return json_reply(pointer_json(*pointer));
}

Reply private_pointer(Server::Impl& server, const Call& call) {
  const auto& slug = call.args[0];
  const auto& channel = call.args[1];
  if (!is_slug(slug) || !is_label(channel)) return error_reply(404, "not found");
  auto scope = grant_of(server, call.request);
  if (!scope) return scope.error();
  if (!covers_channel(*scope, slug, channel)) return not_covered(fmt::format("{}/{}", slug, channel));
  auto pointer = server.catalogue->pointer(slug, channel);
  if (!pointer) return error_reply(404, "not found");
  return json_reply(pointer_json(*pointer));
}

Reply private_manifest(Server::Impl& server, const Call& call) {
  const auto& game = call.args[0];
  const auto& version = call.args[1];
  bool per_platform = call.args.size() == 3;
  if (!is_slug(game) || !is_label(version) || (per_platform && !is_label(call.args[2]))) {
    return error_reply(404, "not found");
  }
  auto scope = grant_of(server, call.request);
  if (!scope) return scope.error();
  if (!covers_game(*scope, game)) return not_covered(game);
  auto build = server.catalogue->build(game, version);
  if (!build || !build->is_private || build->draft) return error_reply(404, "not found");
  const PlatformBuild* entry = nullptr;
  if (per_platform) {
    auto found = build->platforms.find(call.args[2]);
    if (found != build->platforms.end()) entry = &found->second;
  } else if (build->platforms.empty()) {
    entry = &build->own;
  }
  if (entry == nullptr || !is_manifest_key(entry->manifest_key)) return error_reply(404, "not found");
  return file_reply(server.catalogue->manifest_path(entry->manifest_key), "application/json");
}

Reply private_chunk(Server::Impl& server, const Call& call) {
  const auto& hash = call.args[0];
  const auto* game = call.target.param("game");
  const auto* version = call.target.param("version");
  if (!is_content_hash(hash)) return error_reply(404, "not found");
  if (game == nullptr || version == nullptr) return error_reply(400, "game and version are required");
  auto scope = grant_of(server, call.request);
  if (!scope) return scope.error();
  if (!covers_game(*scope, *game)) return not_covered(*game);
  auto build = server.catalogue->build(*game, *version);
  if (!build || !build->is_private || build->draft || !server.catalogue->build_has_chunk(*game, *version, hash)) {
    return error_reply(404, "not found");
  }
  return file_reply(server.catalogue->chunk_path(hash), "application/octet-stream");
}

Reply join_channel(Server::Impl& server, const Call& call) {
  auto viewer = server.bearer_user(call.request);
  if (!viewer) return no_session(call.request);
  const auto& slug = call.args[0];
  const auto& channel = call.args[1];
  if (!is_slug(slug) || !is_label(channel)) return error_reply(404, "not found");
  auto outcome = server.catalogue->join(viewer->email, slug, channel);
  if (outcome == "missing") return error_reply(404, "not found");
  if (!outcome.empty()) return error_reply(403, "this channel can't be joined");
  return json_reply("{}");
}

}  // namespace torvane::catalogue_server
