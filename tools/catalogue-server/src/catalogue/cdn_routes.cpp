// The CDN's routes: public channel files, manifests and chunks only.

#include "catalogue/catalogue_routes.hpp"
#include "torvane/catalogue_server/names.hpp"

namespace torvane::catalogue_server {
namespace {

// The same pointer the API's public route gives, as a static file.
Reply channel_file(CatalogueRoutes& routes, const Call& call) { return public_pointer(routes, call); }

Reply cdn_manifest(CatalogueRoutes& routes, const Call& call) {
  const auto& key = call.args[0];
  if (!is_manifest_key(key) || !routes.catalogue.manifest_is_public(key)) return error_reply(404, "not found");
  return file_reply(routes.content.manifest_path(key), "application/json");
}

Reply cdn_chunk(CatalogueRoutes& routes, const Call& call) {
  const auto& hash = call.args[0];
  if (!is_content_hash(hash) || !routes.catalogue.chunk_is_public(hash)) return error_reply(404, "not found");
  return file_reply(routes.content.chunk_path(hash), "application/octet-stream");
}

}  // namespace

std::optional<RouteMatch> match_cdn(CatalogueRoutes& routes, const std::vector<std::string>& s, std::size_t at) {
  std::size_t n = s.size() - at;
  if (n == 3 && s[at] == "channels") {
    std::string channel = s[at + 2];
    if (strip_suffix(channel, ".json")) {
      return route_to(routes, Route::ChannelFile, channel_file, "GET", {s[at + 1], channel});
    }
  }
  if (n == 2 && s[at] == "chunks") {
    std::string hash = s[at + 1];
    if (strip_suffix(hash, ".zst")) return route_to(routes, Route::Chunk, cdn_chunk, "GET", {hash});
  }
  if (n >= 2 && s[at] == "manifests") {
    std::string key = s[at];
    for (std::size_t i = at + 1; i < s.size(); ++i) key += "/" + s[i];
    return route_to(routes, Route::Manifest, cdn_manifest, "GET", {key});
  }
  return std::nullopt;
}

}  // namespace torvane::catalogue_server
