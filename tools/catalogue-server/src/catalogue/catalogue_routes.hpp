#pragma once
// The players' API (game list, access grant, channel pointers, joining, and
// the private content behind the grant header) and the CDN (public channel
// files, manifests and chunks), matched to their handlers.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "answers/call.hpp"
#include "torvane/catalogue_server/content_store.hpp"
#include "torvane/catalogue_server/grant.hpp"
#include "torvane/catalogue_server/player_catalogue.hpp"

namespace torvane::catalogue_server {

// What the players' API and the CDN answer from.
struct CatalogueRoutes {
  PlayerCatalogue& catalogue;
  const ContentStore& content;
  GrantSigner& grants;
  // The signed-in user of the request's bearer token, or none.
  std::function<std::optional<User>(const httplib::Request&)> signed_in;
  // The `cdn` that game lists and grants carry; none leaves it out.
  std::function<std::optional<std::string>()> cdn;
  std::function<std::chrono::seconds()> grant_lifetime;
};

std::optional<RouteMatch> match_player_api(CatalogueRoutes& routes, const std::vector<std::string>& segments);
// The CDN's routes in `segments` from `at` on: below "/cdn" on the API's
// origin, at the root of a CDN origin.
std::optional<RouteMatch> match_cdn(CatalogueRoutes& routes, const std::vector<std::string>& segments,
                                    std::size_t at);

// The channel's pointer as the public route gives it; the CDN serves the
// same as a static file.
Reply public_pointer(CatalogueRoutes& routes, const Call& call);
// Serves a file of the data folder whole, or 404 when it is missing.
Reply file_reply(const std::filesystem::path& path, std::string content_type);

}  // namespace torvane::catalogue_server
