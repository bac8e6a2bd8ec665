// The studio's build API: which chunks the server lacks, chunk uploads,
// build commits, moving a branch to a version and exposing a version. Every
// request needs the bearer token of a member of the game's studio whose role
// allows it; what a request names is checked before it touches anything.

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "catalogue/catalogue_answers.hpp"
#include "server/server_impl.hpp"
#include "studio/studio_answers.hpp"
#include "torvane/base/bytes.hpp"
#include "torvane/catalogue_server/names.hpp"
#include "torvane/core/compress.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/core/platform.hpp"
#include "torvane/core/validate.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/json/record.hpp"

namespace torvane::catalogue_server {
namespace {

constexpr std::size_t MAX_QUERY_HASHES = 5000;
// The longest chunk the chunker can cut.
constexpr std::uint64_t MAX_CHUNK_SIZE = 16 << 20;

struct MissingQuery {
  std::vector<std::string> hashes;
};

constexpr auto json_record(json::Tag<MissingQuery>) {
  return json::record<MissingQuery>("MissingQuery", json::required("hashes", &MissingQuery::hashes));
}

struct BranchTarget {
  std::string version;
  bool allow_missing = false;
};

constexpr auto json_record(json::Tag<BranchTarget>) {
  return json::record<BranchTarget>("BranchTarget",  //
                                    json::required("version", &BranchTarget::version),
                                    json::defaulted("allow_missing", &BranchTarget::allow_missing));
}

// The caller's role in the game's studio, or the answer that refuses the request.
Result<StudioRole, Reply> studio_role(Server::Impl& server, const Call& call, StudioPermission permission,
                                      std::string_view doing) {
  auto viewer = server.bearer_user(call.request);
  if (!viewer) return fail(error_reply(401, call.request.has_header("Authorization") ? "invalid token" : "sign in first"));
  const std::string& game = call.args[0];
  if (!is_slug(game) || !server.catalogue->has_game(game)) return fail(error_reply(404, "not found"));
  auto role = server.catalogue->role_in_game(viewer->email, game);
  if (!role) return fail(error_reply(403, fmt::format("you are not a member of the studio of {}", game)));
  if (!role_allows(*role, permission)) {
    return fail(error_reply(403, fmt::format("a {} can't {}", role_name(*role), doing)));
  }
  return *role;
}

template <class T>
Result<T, Reply> read_body(const Call& call) {
  auto body = json::parse<T>(call.body);
  if (!body) return fail(error_reply(400, fmt::format("invalid body: {}", body.error().to_string())));
  return std::move(*body);
}

// A decimal byte count from 1 to MAX_CHUNK_SIZE, or none.
std::optional<std::uint32_t> chunk_size_header(const httplib::Request& request) {
  if (!request.has_header("x-chunk-size")) return std::nullopt;
  const std::string text = request.get_header_value("x-chunk-size");
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (error != std::errc() || end != text.data() + text.size() || size == 0 || size > MAX_CHUNK_SIZE) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(size);
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : ", ") + text;
  return out;
}

// The manifest's chunks, each stored with the compressed length it names.
Result<std::set<std::string>, Reply> stored_chunks(const Catalogue& catalogue, const core::Manifest& manifest) {
  std::set<std::string> chunks;
  for (const core::FileEntry& file : manifest.files) {
    for (const core::ChunkRef& chunk : file.chunks) {
      if (!chunks.insert(chunk.hash).second) continue;
      auto stored = catalogue.stored_chunk_size(chunk.hash);
      if (!stored) return fail(error_reply(400, fmt::format("chunk {} has not been uploaded", chunk.hash)));
      if (*stored != chunk.zsize) {
        return fail(error_reply(400, fmt::format("chunk {} is stored with {} bytes, not {}", chunk.hash, *stored,
                                                 chunk.zsize)));
      }
    }
  }
  return chunks;
}

}  // namespace

std::optional<RouteMatch> match_studio(std::string_view method, const std::vector<std::string>& s) {
  if (s.size() < 4 || s[0] != "api" || s[1] != "games") return std::nullopt;
  const std::string& game = s[2];
  if (method == "POST" && s.size() == 5 && s[3] == "chunks" && s[4] == "missing") {
    return RouteMatch{Route::MissingChunks, missing_chunks, "POST", {game}};
  }
  if (method == "PUT" && s.size() == 5 && s[3] == "chunks") {
    return RouteMatch{Route::ChunkUpload, chunk_upload, "PUT", {game, s[4]}};
  }
  if (method == "PUT" && s.size() == 7 && s[3] == "versions" && s[5] == "builds") {
    return RouteMatch{Route::BuildCommit, build_commit, "PUT", {game, s[4], s[6]}};
  }
  if (method == "PUT" && s.size() == 5 && s[3] == "channels") {
    return RouteMatch{Route::BranchMove, branch_move, "PUT", {game, s[4]}};
  }
  if (method == "POST" && s.size() == 6 && s[3] == "versions" && s[5] == "expose") {
    return RouteMatch{Route::Expose, expose_version, "POST", {game, s[4]}};
  }
  return std::nullopt;
}

Reply missing_chunks(Server::Impl& server, const Call& call) {
  auto role = studio_role(server, call, StudioPermission::BuildUpload, "upload builds");
  if (!role) return role.error();
  auto query = read_body<MissingQuery>(call);
  if (!query) return query.error();
  if (query->hashes.size() > MAX_QUERY_HASHES) {
    return error_reply(400, fmt::format("at most {} hashes per query", MAX_QUERY_HASHES));
  }
  std::vector<std::string> missing;
  std::set<std::string> listed;
  std::map<std::string, std::uint64_t> present;
  for (const std::string& hash : query->hashes) {
    if (!is_content_hash(hash)) return error_reply(400, fmt::format("invalid chunk hash {}", hash));
    if (auto size = server.catalogue->stored_chunk_size(hash)) {
      present.emplace(hash, *size);
    } else if (listed.insert(hash).second) {
      missing.push_back(hash);
    }
  }
  return json_reply(missing_chunks_json(missing, present));
}

// The frame must decompress to exactly x-chunk-size bytes whose hash is the
// one in the path before anything is stored.
Reply chunk_upload(Server::Impl& server, const Call& call) {
  auto role = studio_role(server, call, StudioPermission::BuildUpload, "upload builds");
  if (!role) return role.error();
  const std::string& hash = call.args[1];
  if (!is_content_hash(hash)) return error_reply(400, fmt::format("invalid chunk hash {}", hash));
  auto size = chunk_size_header(call.request);
  if (!size) return error_reply(400, fmt::format("x-chunk-size must be a number of bytes from 1 to {}", MAX_CHUNK_SIZE));
  if (auto checked = core::decompress_chunk(as_bytes(call.body), *size, hash); !checked) {
    return error_reply(400, fmt::format("chunk {} was refused: {}", hash, checked.error().to_string()));
  }
  if (auto stored = server.catalogue->store_chunk(hash, call.body); !stored) return error_reply(500, stored.error());
  return json_reply("{}");
}

Reply build_commit(Server::Impl& server, const Call& call) {
  auto role = studio_role(server, call, StudioPermission::BuildUpload, "upload builds");
  if (!role) return role.error();
  const std::string& game = call.args[0];
  const std::string& version = call.args[1];
  const std::string& platform = call.args[2];
  if (!core::is_valid_version(version)) return error_reply(400, fmt::format("invalid version {}", version));
  if (!core::is_known_platform(platform)) return error_reply(400, fmt::format("unknown platform {}", platform));
  auto manifest = core::parse_manifest_document(call.body);
  if (!manifest) return error_reply(400, fmt::format("invalid manifest: {}", manifest.error().to_string()));
  if (auto valid = core::validate_manifest(*manifest); !valid) return error_reply(400, valid.error().to_string());
  if (manifest->game != game || manifest->version != version) {
    return error_reply(400, fmt::format("the manifest is for {} {}, not {} {}", manifest->game, manifest->version,
                                        game, version));
  }
  auto chunks = stored_chunks(*server.catalogue, *manifest);
  if (!chunks) return chunks.error();
  std::uint64_t total_size = 0;
  for (const core::FileEntry& file : manifest->files) total_size += file.size;

  const std::string key = fmt::format("manifests/{}/{}/{}.json", game, version, platform);
  auto sha = server.catalogue->store_manifest(key, call.body);
  if (!sha) return error_reply(500, sha.error());
  auto committed = server.catalogue->commit_platform_build(game, version, platform,
                                                           PlatformBuild{key, std::move(*sha), total_size},
                                                           std::move(*chunks));
  if (!committed) return error_reply(500, committed.error());
  return json_reply(committed_build_json(version, total_size, platform, *committed));
}

Reply branch_move(Server::Impl& server, const Call& call) {
  auto role = studio_role(server, call, StudioPermission::GamePublish, "release builds");
  if (!role) return role.error();
  const std::string& game = call.args[0];
  const std::string& branch = call.args[1];
  if (!is_label(branch)) return error_reply(400, fmt::format("invalid branch name {}", branch));
  auto target = read_body<BranchTarget>(call);
  if (!target) return target.error();
  auto existing = server.catalogue->channel(game, branch);
  const bool is_protected = existing ? existing->is_protected : branch == "stable";
  if (is_protected && !role_allows(*role, StudioPermission::ChannelProtected)) {
    return error_reply(403, fmt::format("{} is protected. Only owners and admins can release to it.", branch));
  }
  auto moved = server.catalogue->move_branch(game, branch, target->version, target->allow_missing);
  if (moved) return json_reply(pointer_json(*moved));
  const BranchRefusal& refusal = moved.error();
  switch (refusal.kind) {
    case BranchRefusal::Kind::NoGame:
      return error_reply(404, "not found");
    case BranchRefusal::Kind::NoVersion:
      return error_reply(404, fmt::format("no version {} of {}", target->version, game));
    case BranchRefusal::Kind::MissingPlatforms:
      return json_reply(missing_platforms_json(fmt::format("{} has no build for {}, which {} has now", target->version,
                                                           joined(refusal.platforms), branch),
                                               refusal.platforms),
                        409);
    case BranchRefusal::Kind::NeedsExpose:
      return json_reply(expose_json(fmt::format("{} {} must be copied to the public CDN first", game, target->version),
                                    game, target->version),
                        409);
    case BranchRefusal::Kind::Unsaved:
      break;
  }
  return error_reply(500, "the catalogue could not be saved");
}

Reply expose_version(Server::Impl& server, const Call& call) {
  auto role = studio_role(server, call, StudioPermission::GamePublish, "release builds");
  if (!role) return role.error();
  const std::string& game = call.args[0];
  const std::string& version = call.args[1];
  auto left = server.catalogue->expose_round(game, version, server.options.expose_batch);
  if (!left) return error_reply(404, fmt::format("no version {} of {}", version, game));
  return json_reply(remaining_json(*left));
}

}  // namespace torvane::catalogue_server
