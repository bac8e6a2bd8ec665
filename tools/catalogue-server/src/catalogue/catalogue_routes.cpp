// The players' API: game list, access grant, channel pointers, joining, and
// the private content that needs the grant header.

#include "catalogue/catalogue_routes.hpp"

#include <fmt/core.h>

#include "catalogue/catalogue_answers.hpp"
#include "store/files.hpp"
#include "torvane/catalogue_server/names.hpp"

namespace torvane::catalogue_server {
namespace {

constexpr std::string_view GRANT_HEADER = "x-torvane-grant";

Reply no_session(const httplib::Request& request) {
  return error_reply(401, request.has_header("Authorization") ? "invalid token" : "sign in first");
}

// The scope of the request's grant, or the answer that refuses it.
Result<GrantScope, Reply> grant_of(CatalogueRoutes& routes, const httplib::Request& request) {
  auto token = request.get_header_value(std::string(GRANT_HEADER));
  auto scope = routes.grants.check(token, unix_now());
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

Reply game_list(CatalogueRoutes& routes, const Call& call) {
  std::optional<User> viewer;
  if (call.request.has_header("Authorization")) {
    viewer = routes.signed_in(call.request);
    if (!viewer) return no_session(call.request);
  }
  return json_reply(game_list_json(routes.catalogue.visible_games(viewer ? &*viewer : nullptr), routes.cdn()));
}

Reply access_grant(CatalogueRoutes& routes, const Call& call) {
  auto viewer = routes.signed_in(call.request);
  if (!viewer) return no_session(call.request);
  auto exp = unix_now() + static_cast<std::uint64_t>(routes.grant_lifetime().count());
  auto token = routes.grants.issue(routes.catalogue.grant_scope(*viewer), exp);
  return json_reply(grant_answer_json(token, routes.catalogue.visible_games(&*viewer), routes.cdn()));
}

Reply private_pointer(CatalogueRoutes& routes, const Call& call) {
  const auto& slug = call.args[0];
  const auto& channel = call.args[1];
  if (!is_slug(slug) || !is_label(channel)) return error_reply(404, "not found");
  auto scope = grant_of(routes, call.request);
  if (!scope) return scope.error();
  if (!covers_channel(*scope, slug, channel)) return not_covered(fmt::format("{}/{}", slug, channel));
  auto pointer = routes.catalogue.pointer(slug, channel);
  if (!pointer) return error_reply(404, "not found");
  return json_reply(pointer_json(*pointer));
}

Reply private_manifest(CatalogueRoutes& routes, const Call& call) {
  const auto& game = call.args[0];
  const auto& version = call.args[1];
  bool per_platform = call.args.size() == 3;
  if (!is_slug(game) || !is_label(version) || (per_platform && !is_label(call.args[2]))) {
    return error_reply(404, "not found");
  }
  auto scope = grant_of(routes, call.request);
  if (!scope) return scope.error();
  if (!covers_game(*scope, game)) return not_covered(game);
  auto build = routes.catalogue.build(game, version);
  if (!build || !build->is_private || build->draft) return error_reply(404, "not found");
  const PlatformBuild* entry = nullptr;
  if (per_platform) {
    auto found = build->platforms.find(call.args[2]);
    if (found != build->platforms.end()) entry = &found->second;
  } else if (build->platforms.empty()) {
    entry = &build->own;
  }
  if (entry == nullptr || !is_manifest_key(entry->manifest_key)) return error_reply(404, "not found");
  return file_reply(routes.content.manifest_path(entry->manifest_key), "application/json");
}

Reply private_chunk(CatalogueRoutes& routes, const Call& call) {
  const auto& hash = call.args[0];
  const auto* game = call.target.param("game");
  const auto* version = call.target.param("version");
  if (!is_content_hash(hash)) return error_reply(404, "not found");
  if (game == nullptr || version == nullptr) return error_reply(400, "game and version are required");
  auto scope = grant_of(routes, call.request);
  if (!scope) return scope.error();
  if (!covers_game(*scope, *game)) return not_covered(*game);
  // Content is scoped by game and grant: the chunk of an older private
  // version is served as well (never one of a draft), so that an install of it can be repaired.
  if (!routes.catalogue.private_build_of_game_has_chunk(*game, hash)) return error_reply(404, "not found");
  return file_reply(routes.content.chunk_path(hash), "application/octet-stream");
}

Reply join_channel(CatalogueRoutes& routes, const Call& call) {
  auto viewer = routes.signed_in(call.request);
  if (!viewer) return no_session(call.request);
  const auto& slug = call.args[0];
  const auto& channel = call.args[1];
  if (!is_slug(slug) || !is_label(channel)) return error_reply(404, "not found");
  auto outcome = routes.catalogue.join(viewer->email, slug, channel);
  if (outcome == "missing") return error_reply(404, "not found");
  if (!outcome.empty()) return error_reply(403, "this channel can't be joined");
  return json_reply("{}");
}

}  // namespace

Reply public_pointer(CatalogueRoutes& routes, const Call& call) {
  auto pointer = routes.catalogue.public_pointer(call.args[0], call.args[1]);
  if (!pointer) return error_reply(404, "not found");
  return json_reply(pointer_json(*pointer));
}

Reply file_reply(const std::filesystem::path& path, std::string content_type) {
  auto bytes = read_whole_file(path);
  if (!bytes) return error_reply(404, "not found");
  return Reply{200, std::move(*bytes), std::move(content_type)};
}

std::optional<RouteMatch> match_player_api(CatalogueRoutes& routes, const std::vector<std::string>& s) {
  auto is = [&](std::initializer_list<std::string_view> fixed) {
    if (s.size() != fixed.size()) return false;
    std::size_t i = 0;
    for (auto part : fixed) {
      if (part != "*" && s[i] != part) return false;
      ++i;
    }
    return true;
  };
  if (is({"api", "games"})) return route_to(routes, Route::GameList, game_list, "GET");
  if (is({"api", "access", "grant"})) return route_to(routes, Route::AccessGrant, access_grant, "POST");
  if (is({"api", "games", "*", "channels", "*"})) {
    return route_to(routes, Route::Pointer, public_pointer, "GET", {s[2], s[4]});
  }
  if (is({"api", "games", "*", "channels", "*", "join"})) {
    return route_to(routes, Route::Join, join_channel, "POST", {s[2], s[4]});
  }
  if (is({"api", "private", "channels", "*", "*"})) {
    return route_to(routes, Route::PrivatePointer, private_pointer, "GET", {s[3], s[4]});
  }
  if (s.size() >= 5 && s.size() <= 6 && s[0] == "api" && s[1] == "private" && s[2] == "manifests") {
    std::vector<std::string> args(s.begin() + 3, s.end());
    if (strip_suffix(args.back(), ".json")) {
      return route_to(routes, Route::PrivateManifest, private_manifest, "GET", std::move(args));
    }
  }
  if (is({"api", "private", "chunks", "*"})) {
    std::string hash = s[3];
    if (strip_suffix(hash, ".zst")) return route_to(routes, Route::PrivateChunk, private_chunk, "GET", {hash});
  }
  return std::nullopt;
}

}  // namespace torvane::catalogue_server
