// The CDN's routes: public channel files, manifests and chunks only.

#include "server/server_impl.hpp"
#include "torvane/catalogue_server/names.hpp"

namespace torvane::catalogue_server {

// The same pointer the API's public route gives, as a static file.
Reply channel_file(Server::Impl& server, const Call& call) { return public_pointer(server, call); }

Reply cdn_manifest(Server::Impl& server, const Call& call) {
  const auto& key = call.args[0];
  if (!is_manifest_key(key) || !server.catalogue->manifest_is_public(key)) return error_reply(404, "not found");
  return file_reply(server.catalogue->manifest_path(key), "application/json");
}

Reply cdn_chunk(Server::Impl& server, const Call& call) {
  const auto& hash = call.args[0];
  if (!is_content_hash(hash) || !server.catalogue->chunk_is_public(hash)) return error_reply(404, "not found");
  return file_reply(server.catalogue->chunk_path(hash), "application/octet-stream");
}

}  // namespace torvane::catalogue_server
