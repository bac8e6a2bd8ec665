#pragma once
// The studio's routes: its build API (which chunks the server lacks, chunk
// uploads, build commits, moving a branch, exposing a version) and its
// administration (studios, members, invites, tokens, activity, and a game's
// versions and settings), matched to their handlers.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answers/call.hpp"
#include "torvane/catalogue_server/content_store.hpp"
#include "torvane/catalogue_server/player_catalogue.hpp"
#include "torvane/catalogue_server/studio_store.hpp"

namespace torvane::catalogue_server {

// What the studio's routes answer from.
struct StudioRoutes {
  StudioStore& studios;
  PlayerCatalogue& games;  // the games and builds the requests name
  ContentStore& content;
  // Who sends the request: a signed-in user or an API token, or the answer
  // that refuses it.
  std::function<Result<Actor, Reply>(const httplib::Request&)> sender;
  // The signed-in user of the request's bearer token, or none.
  std::function<std::optional<User>(const httplib::Request&)> signed_in;
  std::string base_url;          // where the server listens, when a request does not say
  std::size_t expose_batch = 0;  // chunks one expose call copies to the public CDN
};

// The build API, matched by method as well as by path, since a branch is
// read and moved at one address.
std::optional<RouteMatch> match_studio(StudioRoutes& routes, std::string_view method,
                                       const std::vector<std::string>& segments);
std::optional<RouteMatch> match_studio_admin(StudioRoutes& routes, std::string_view method,
                                             const std::vector<std::string>& segments);

// The answer of a studio request that was refused.
Reply refusal_reply(const StudioRefusal& refusal);

}  // namespace torvane::catalogue_server
