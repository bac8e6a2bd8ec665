// The studio's build API: which chunks the server lacks, chunk uploads,
// build commits, moving a branch to a version and exposing a version. Every
// request needs the bearer token of a member of the game's studio whose role
// allows it, or an API token of that studio that may; what a request names
// is checked before it touches anything. Commits and moves are logged.

#include "studio/studio_routes.hpp"

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "answers/request_body.hpp"
#include "catalogue/catalogue_answers.hpp"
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

// Counts the entries as sent, repeated hashes included. Each entry costs a lookup in the content
// store, so this bounds the work of one query.
constexpr std::size_t MAX_QUERY_HASHES = 5000;
// The longest chunk the chunker can cut.
constexpr std::uint64_t MAX_CHUNK_SIZE = 16 << 20;

struct MissingQuery {
  std::vector<std::string> hashes;
};

constexpr auto json_record(json::Tag<MissingQuery>) {
  return json::record<MissingQuery>("MissingQuery", json::required("hashes", &MissingQuery::hashes));
}

// allow_missing starts as false, so a move that would take a platform away from a branch's players
// is refused until the client asks for it outright.
struct BranchTarget {
  std::string version;
  bool allow_missing = false;
};

constexpr auto json_record(json::Tag<BranchTarget>) {
  return json::record<BranchTarget>("BranchTarget",  //
                                    json::required("version", &BranchTarget::version),
                                    json::defaulted("allow_missing", &BranchTarget::allow_missing));
}

// Who sends the request, or the answer that refuses it: a member of the
// game's studio whose role allows it, or a token of that studio that may.
Result<Actor, Reply> authorised(StudioRoutes& routes, const Call& call, StudioPermission permission,
                                std::string_view doing) {
  // The sender is settled before the game is looked at, so a request without a valid one gets that
  // refusal whatever game it names.
  auto actor = routes.sender(call.request);
  if (!actor) return actor;
  // Each route of match_studio puts the game first in args, which lets this one check serve all
  // the handlers.
  const std::string& game = call.args[0];
  if (!is_slug(game)) return fail(error_reply(404, "not found"));
  // The store decides by sender, game and permission together. A handler must call this before it
  // reads the body or changes anything, and use the returned actor for its log entries.
  if (auto allowed = routes.studios.authorise_game(*actor, game, permission, doing); !allowed) {
    return fail(refusal_reply(allowed.error()));
  }
  return actor;
}

// How the activity log and the versions name who acted.
std::string actor_name(const Actor& actor) {
  // The prefix keeps the two kinds of sender apart: a token named nightly is written as "token
  // nightly", so it cannot be taken for a user called nightly.
  return actor.is_token() ? fmt::format("token {}", actor.token_name) : actor.user;
}

// A decimal byte count from 1 to MAX_CHUNK_SIZE, or none.
std::optional<std::uint32_t> chunk_size_header(const httplib::Request& request) {
  if (!request.has_header("x-chunk-size")) return std::nullopt;
  const std::string text = request.get_header_value("x-chunk-size");
  std::uint64_t size = 0;
  // from_chars reads plain digits only: a leading space, a plus or a minus sign is an error, and
  // so is a number too large for 64 bits. It stops at the first character that is not a digit
  // without an error, hence the test of end: "4096k" would otherwise pass as 4096.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (error != std::errc() || end != text.data() + text.size() || size == 0 || size > MAX_CHUNK_SIZE) {
    return std::nullopt;
  }
  // Cannot lose bits: MAX_CHUNK_SIZE is 16 << 20, or 16777216, far below the 32-bit limit.
  return static_cast<std::uint32_t>(size);
}

// {"windows", "linux"} becomes "windows, linux"; an empty list gives an empty text.
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : ", ") + text;
  return out;
}

// The manifest's chunks, each stored with the compressed length it names.
Result<std::set<std::string>, Reply> stored_chunks(const ContentStore& content, const core::Manifest& manifest) {
  std::set<std::string> chunks;
  for (const core::FileEntry& file : manifest.files) {
    for (const core::ChunkRef& chunk : file.chunks) {
      // Files often share chunks. The set is both the result and the memory of what was looked up,
      // so a hash met again costs no second lookup.
      if (!chunks.insert(chunk.hash).second) continue;
      auto stored = content.stored_chunk_size(chunk.hash);
      if (!stored) return fail(error_reply(400, fmt::format("chunk {} has not been uploaded", chunk.hash)));
      // The store keeps a chunk in its compressed form, so its size is compared with zsize and not
      // with the length of the data it decompresses to.
      if (*stored != chunk.zsize) {
        return fail(error_reply(400, fmt::format("chunk {} is stored with {} bytes, not {}", chunk.hash, *stored,
                                                 chunk.zsize)));
      }
    }
  }
  return chunks;
}

Reply missing_chunks(StudioRoutes& routes, const Call& call) {
  auto actor = authorised(routes, call, StudioPermission::BuildUpload, "upload builds");
  if (!actor) return actor.error();
  auto query = read_body<MissingQuery>(call);
  if (!query) return query.error();
  // Refused before the loop, so a query that is too long causes no lookups.
  if (query->hashes.size() > MAX_QUERY_HASHES) {
    return error_reply(400, fmt::format("at most {} hashes per query", MAX_QUERY_HASHES));
  }
  std::vector<std::string> missing;
  std::set<std::string> listed;
  std::map<std::string, std::uint64_t> present;
  for (const std::string& hash : query->hashes) {
    // One malformed hash refuses the whole query, so a client never gets a partial answer.
    if (!is_content_hash(hash)) return error_reply(400, fmt::format("invalid chunk hash {}", hash));
    // Repeats are dropped on both sides, and missing keeps the order of the query. For the hashes
    // a, b, a with only b stored, missing is [a] and present holds b with its stored size, which a
    // client can compare with its own compressed length.
    if (auto size = routes.content.stored_chunk_size(hash)) {
      present.emplace(hash, *size);
    } else if (listed.insert(hash).second) {
      missing.push_back(hash);
    }
  }
  return json_reply(missing_chunks_json(missing, present));
}

// The frame must decompress to exactly x-chunk-size bytes whose hash is the
// one in the path before anything is stored. Each of the server's threads
// checks its uploads with a decoder of its own, kept with its room for the
// largest chunk it has seen: a fresh one per chunk maps new pages, which the
// decoding then clears, and copies the chunk once more.
Reply chunk_upload(StudioRoutes& routes, const Call& call) {
  auto actor = authorised(routes, call, StudioPermission::BuildUpload, "upload builds");
  if (!actor) return actor.error();
  const std::string& hash = call.args[1];
  // The hash from the path names the chunk in the store, so its form is checked before it is used
  // there or in decoding.
  if (!is_content_hash(hash)) return error_reply(400, fmt::format("invalid chunk hash {}", hash));
  auto size = chunk_size_header(call.request);
  if (!size) return error_reply(400, fmt::format("x-chunk-size must be a number of bytes from 1 to {}", MAX_CHUNK_SIZE));
  thread_local core::ChunkDecoder decoder;
  // The body is the compressed frame, while size and hash describe the data inside it. Both come
  // from the request, and only the decoding shows that they fit the body.
  if (auto checked = decoder.decode(as_bytes(call.body), *size, hash); !checked) {
    return error_reply(400, fmt::format("chunk {} was refused: {}", hash, checked.error().to_string()));
  }
  // Stores the body as it was sent, still compressed; stored_chunks later compares the length of
  // exactly these bytes with the manifest's zsize. A failure here is the server's, hence 500 and
  // not 400.
  if (auto stored = routes.content.store_chunk(hash, call.body); !stored) return error_reply(500, stored.error());
  return json_reply("{}");
}

Reply build_commit(StudioRoutes& routes, const Call& call) {
  auto actor = authorised(routes, call, StudioPermission::BuildUpload, "upload builds");
  if (!actor) return actor.error();
  const std::string& game = call.args[0];
  const std::string& version = call.args[1];
  const std::string& platform = call.args[2];
  // version and platform become part of the manifest's storage key further down, so both are
  // checked here, as authorised has already done for the game.
  if (!core::is_valid_version(version)) return error_reply(400, fmt::format("invalid version {}", version));
  if (!core::is_known_platform(platform)) return error_reply(400, fmt::format("unknown platform {}", platform));
  auto manifest = core::parse_manifest_document(call.body);
  if (!manifest) return error_reply(400, fmt::format("invalid manifest: {}", manifest.error().to_string()));
  // Parsing only shows that the document can be read. The code below walks its files and chunks,
  // so the manifest has to pass its own rules first.
  if (auto valid = core::validate_manifest(*manifest); !valid) return error_reply(400, valid.error().to_string());
  // The path decides where the build is recorded and the manifest says what it is. If they could
  // differ, a manifest of one version would be served as another.
  if (manifest->game != game || manifest->version != version) {
    return error_reply(400, fmt::format("the manifest is for {} {}, not {} {}", manifest->game, manifest->version,
                                        game, version));
  }
  // Chunks must be uploaded before the commit. This holds back a build that players could not
  // download in full.
  auto chunks = stored_chunks(routes.content, *manifest);
  if (!chunks) return chunks.error();
  // Adds up the files, not the chunks: two files of 300 and 200 bytes give 500 even when they
  // share chunks.
  std::uint64_t total_size = 0;
  for (const core::FileEntry& file : manifest->files) total_size += file.size;

  const std::string key = fmt::format("manifests/{}/{}/{}.json", game, version, platform);
  // The manifest goes in before the record that points to it, so the catalogue never names a
  // manifest whose storing failed. The body is stored as sent, not written anew from the parsed
  // form, and the checksum kept in the build is the one returned for it.
  auto sha = routes.content.store_manifest(key, call.body);
  if (!sha) return error_reply(500, sha.error());
  PlatformBuild build{key, std::move(*sha), total_size, actor_name(*actor)};
  auto committed =
      routes.studios.commit_platform_build(game, version, platform, std::move(build), std::move(*chunks));
  if (!committed) return error_reply(500, committed.error());
  // Logged only after the commit succeeded, so the log holds no upload that the catalogue lacks.
  routes.studios.log_game_activity(
      *actor, game, "build.upload", fmt::format("{} {} for {}", routes.studios.game_name(game), version, platform));
  return json_reply(committed_build_json(version, total_size, platform, *committed));
}

Reply branch_move(StudioRoutes& routes, const Call& call) {
  auto actor = authorised(routes, call, StudioPermission::GamePublish, "release builds");
  if (!actor) return actor.error();
  const std::string& game = call.args[0];
  const std::string& branch = call.args[1];
  if (!is_label(branch)) return error_reply(400, fmt::format("invalid branch name {}", branch));
  auto target = read_body<BranchTarget>(call);
  if (!target) return target.error();
  // A copy taken before the move. It is needed twice: for the protection, and afterwards to see
  // whether the branch really changed its version.
  auto existing = routes.studios.channel(game, branch);
  // A branch that does not exist yet has no record to ask, so the name decides. move_branch uses
  // the same rule when it creates the branch; the two must stay alike, or the first release to
  // stable would need fewer rights than the second.
  const bool is_protected = existing ? existing->is_protected : branch == "stable";
  // A second right on top of GamePublish. The reason for the refusal is not used, since the answer
  // has its own text, so no wording is passed.
  if (is_protected && !routes.studios.authorise_game(*actor, game, StudioPermission::ChannelProtected, "")) {
    return error_reply(403, fmt::format("{} is protected. Only owners and admins can release to it.", branch));
  }
  // Read before the move, because move_branch clears the draft mark and the log could no longer
  // tell a first release from a later move.
  auto before = routes.games.build(game, target->version);
  auto moved = routes.studios.move_branch(game, branch, target->version, target->allow_missing);
  if (moved) {
    const std::string name = routes.studios.game_name(game);
    // One move gives at most one entry. A draft's first release counts as version.publish;
    // pointing a branch to another released version is channel.move; sending the version the
    // branch already has writes nothing, so repeated requests do not fill the log.
    if (before && before->draft) {
      routes.studios.log_game_activity(*actor, game, "version.publish",
                                          fmt::format("{} {} to {}", name, target->version, branch));
    } else if (!existing || existing->version != target->version) {
      routes.studios.log_game_activity(*actor, game, "channel.move",
                                          fmt::format("{} of {} to {}", branch, name, target->version));
    }
    return json_reply(pointer_json(*moved));
  }
  const BranchRefusal& refusal = moved.error();
  // Every kind but Unsaved answers inside the switch. With no default, compilers that warn about
  // unhandled enumerators will point here when a kind is added.
  switch (refusal.kind) {
    case BranchRefusal::Kind::NoGame:
      return error_reply(404, "not found");
    case BranchRefusal::Kind::NoVersion:
      return error_reply(404, fmt::format("no version {} of {}", target->version, game));
    // A conflict the client can settle: the answer lists the platforms as data as well as in the
    // text, and the same request with allow_missing set passes this check.
    case BranchRefusal::Kind::MissingPlatforms:
      return json_reply(missing_platforms_json(fmt::format("{} has no build for {}, which {} has now", target->version,
                                                           joined(refusal.platforms), branch),
                                               refusal.platforms),
                        409);
    // Also a conflict and not a final refusal: once the expose route has brought the version to
    // nothing remaining, the same move no longer meets this check.
    case BranchRefusal::Kind::NeedsExpose:
      return json_reply(expose_json(fmt::format("{} {} must be copied to the public CDN first", game, target->version),
                                    game, target->version),
                        409);
    case BranchRefusal::Kind::Unsaved:
      break;
  }
  return error_reply(500, "the catalogue could not be saved");
}

Reply expose_version(StudioRoutes& routes, const Call& call) {
  // Copying a private game's version out needs the right to make the game public.
  auto game_record = is_slug(call.args[0]) ? routes.games.game(call.args[0]) : std::nullopt;
  // Looked up before authorised because the permission to ask for depends on it; that is also why
  // the slug is checked here first. An unknown game counts as not private and is left to
  // authorised to refuse.
  const bool is_private = game_record && game_record->is_private();
  auto actor = authorised(routes, call, is_private ? StudioPermission::GameManage : StudioPermission::GamePublish,
                          is_private ? "make a private game's versions public" : "release builds");
  if (!actor) return actor.error();
  const std::string& game = call.args[0];
  const std::string& version = call.args[1];
  // One call handles a limited number of chunks, so a large version does not hold one request
  // open. The client repeats the call until the remaining count is 0.
  auto left = routes.studios.expose_round(game, version, routes.expose_batch);
  if (!left) return error_reply(404, fmt::format("no version {} of {}", version, game));
  return json_reply(remaining_json(*left));
}

}  // namespace

// The handlers read args by position, so the order in each braces list below is a contract: the
// game first, then what the path names from left to right. Changing one side means changing the
// other.
std::optional<RouteMatch> match_studio(StudioRoutes& routes, std::string_view method,
                                       const std::vector<std::string>& s) {
  // Makes s[0] to s[3] valid for all the tests below. Each later index is covered by the exact
  // size tested before it in the same condition.
  if (s.size() < 4 || s[0] != "api" || s[1] != "games") return std::nullopt;
  const std::string& game = s[2];
  // Shares its path shape with the chunk upload below, where s[4] is a hash. The method keeps the
  // two apart.
  if (method == "POST" && s.size() == 5 && s[3] == "chunks" && s[4] == "missing") {
    return route_to(routes, Route::MissingChunks, missing_chunks, "POST", {game});
  }
  if (method == "PUT" && s.size() == 5 && s[3] == "chunks") {
    return route_to(routes, Route::ChunkUpload, chunk_upload, "PUT", {game, s[4]});
  }
  // For api/games/duel/versions/1.2.0/builds/linux the arguments are duel, 1.2.0 and linux; the
  // fixed words at 3 and 5 are dropped.
  if (method == "PUT" && s.size() == 7 && s[3] == "versions" && s[5] == "builds") {
    return route_to(routes, Route::BuildCommit, build_commit, "PUT", {game, s[4], s[6]});
  }
  if (method == "PUT" && s.size() == 5 && s[3] == "channels") {
    return route_to(routes, Route::BranchMove, branch_move, "PUT", {game, s[4]});
  }
  if (method == "POST" && s.size() == 6 && s[3] == "versions" && s[5] == "expose") {
    return route_to(routes, Route::Expose, expose_version, "POST", {game, s[4]});
  }
  return std::nullopt;
}

}  // namespace torvane::catalogue_server
