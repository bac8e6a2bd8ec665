/*
 * Turns the catalogue's records into the text of catalogue.json and back. Writing goes from
 * CatalogueState through document_of to a CatalogueDocument, whose json_record descriptions drive
 * the serializer; reading parses into the same document type and state_of rebuilds the state. The
 * document types exist because the state keys channels, platforms and members by name, while the
 * file stores them as lists whose entries carry their own key. A field therefore has to appear in
 * the record type, its description and both conversions to survive a save and a reload.
 */
#include "store/catalogue_json.hpp"

#include <fmt/format.h>

#include "torvane/json/codec.hpp"
#include "torvane/json/record.hpp"

// Roles and permissions are written by name.
namespace torvane::json {
namespace {

// Reads a string and looks it up with the given function. The output is assigned only after the
// lookup succeeds, and an unknown name becomes a reader error such as "unknown permission x"
// instead of a default value.
template <class T>
Result<void, Error> read_named(Reader& reader, T& out, std::optional<T> (*from_name)(std::string_view),
                               std::string_view what) {
  std::string name;
  TORVANE_TRY_VOID(Codec<std::string>::read(reader, name));
  auto known = from_name(name);
  if (!known) return fail(reader.error(fmt::format("unknown {} {}", what, name)));
  out = *known;
  return {};
}

}  // namespace

// Specialized before the record descriptions below, since a specialization must be declared before
// anything instantiates the template for that type. Reading and writing use role_from_name and
// role_name, which must stay inverses of each other or a saved file would not load again.
template <>
struct Codec<catalogue_server::StudioRole> {
  static std::string expected() { return "a string"; }
  static Result<void, Error> read(Reader& reader, catalogue_server::StudioRole& out) {
    return read_named(reader, out, catalogue_server::role_from_name, "studio role");
  }
  static void write(Writer& writer, catalogue_server::StudioRole role) {
    writer.string(catalogue_server::role_name(role));
  }
};

// The same scheme for permissions: permission_from_name has to accept each name that
// permission_name produces. Renaming a permission makes files that hold the old name fail to load,
// unless the lookup still knows it.
template <>
struct Codec<catalogue_server::StudioPermission> {
  static std::string expected() { return "a string"; }
  static Result<void, Error> read(Reader& reader, catalogue_server::StudioPermission& out) {
    return read_named(reader, out, catalogue_server::permission_from_name, "permission");
  }
  static void write(Writer& writer, catalogue_server::StudioPermission permission) {
    writer.string(catalogue_server::permission_name(permission));
  }
};

}  // namespace torvane::json

namespace torvane::catalogue_server {

// The records the file holds as they are. Declared here only: these are the
// file's forms, and no other form of these records exists.
constexpr auto json_record(json::Tag<Channel>) {
  // The strings are the keys in the file and the member pointers say where the values live, so a
  // member can be renamed freely while changing a string changes the file format. The key
  // "protected" maps to is_protected because the former is a C++ keyword.
  return json::record<Channel>("Channel", json::defaulted("name", &Channel::name),
                               json::defaulted("access", &Channel::access),
                               json::defaulted("restricted", &Channel::restricted),
                               json::defaulted("joinable", &Channel::joinable),
                               json::defaulted("version", &Channel::version),
                               json::defaulted("protected", &Channel::is_protected));
}

constexpr auto json_record(json::Tag<StudioInvite>) {
  // The invite is stored straight from its domain type, so a member added to StudioInvite is not
  // saved until it is listed here as well.
  return json::record<StudioInvite>(
      "StudioInvite", json::defaulted("id", &StudioInvite::id), json::defaulted("role", &StudioInvite::role),
      json::defaulted("uses", &StudioInvite::uses), json::defaulted("max_uses", &StudioInvite::max_uses),
      json::defaulted("expires_at", &StudioInvite::expires_at),
      json::defaulted("created_by", &StudioInvite::created_by),
      json::defaulted("code_sha256", &StudioInvite::code_sha256));
}

constexpr auto json_record(json::Tag<StudioToken>) {
  // Of the token's value, the file gets the field value_sha256. Permissions go through the codec
  // above and so appear by name.
  return json::record<StudioToken>(
      "StudioToken", json::defaulted("id", &StudioToken::id), json::defaulted("name", &StudioToken::name),
      json::defaulted("permissions", &StudioToken::permissions), json::defaulted("games", &StudioToken::games),
      json::defaulted("created_at", &StudioToken::created_at),
      json::defaulted("last_used_at", &StudioToken::last_used_at),
      json::defaulted("expires_at", &StudioToken::expires_at),
      json::defaulted("value_sha256", &StudioToken::value_sha256));
}

constexpr auto json_record(json::Tag<AuditEntry>) {
  return json::record<AuditEntry>("AuditEntry", json::defaulted("created_at", &AuditEntry::created_at),
                                  json::defaulted("user", &AuditEntry::user),
                                  json::defaulted("token", &AuditEntry::token),
                                  json::defaulted("action", &AuditEntry::action),
                                  json::defaulted("target", &AuditEntry::target));
}

namespace {

// The records the file holds otherwise: maps and sets as lists, and a
// build's own manifest among the build's fields.

struct GameRecord {
  std::string slug;
  std::string name;
  std::string visibility = "public";
  // A list, since each channel carries its own name and the map key can be rebuilt from it.
  std::vector<Channel> channels;
  std::string studio;
};

constexpr auto json_record(json::Tag<GameRecord>) {
  // The first argument is "Game", not the C++ type's name, so the helper type does not show in the
  // description.
  return json::record<GameRecord>("Game", json::defaulted("slug", &GameRecord::slug),
                                  json::defaulted("name", &GameRecord::name),
                                  json::defaulted("visibility", &GameRecord::visibility),
                                  json::defaulted("channels", &GameRecord::channels),
                                  json::defaulted("studio", &GameRecord::studio));
}

// One entry of a build's platform list. It also serves as the carrier for a build's own manifest,
// with the platform left empty.
struct PlatformFields {
  std::string platform;
  std::string manifest_key;
  std::string manifest_sha256;
  std::uint64_t total_size = 0;
  std::string uploaded_by;
};

constexpr auto json_record(json::Tag<PlatformFields>) {
  return json::record<PlatformFields>("PlatformBuild", json::defaulted("platform", &PlatformFields::platform),
                                      json::defaulted("manifest_key", &PlatformFields::manifest_key),
                                      json::defaulted("manifest_sha256", &PlatformFields::manifest_sha256),
                                      json::defaulted("total_size", &PlatformFields::total_size),
                                      json::defaulted("uploaded_by", &PlatformFields::uploaded_by));
}

// The four fields from manifest_key to uploaded_by are the build's own PlatformBuild laid flat.
// Member order matters: document_of fills this struct by position, so a field moved or inserted
// here has to move there too.
struct BuildRecord {
  std::string game;
  std::string version;
  std::string published_at;
  bool is_private = false;
  std::string manifest_key;
  std::string manifest_sha256;
  std::uint64_t total_size = 0;
  std::string uploaded_by;
  std::vector<PlatformFields> platforms;
  bool draft = false;
};

constexpr auto json_record(json::Tag<BuildRecord>) {
  // The flag is_private is stored under "private", again because that word is reserved in C++.
  return json::record<BuildRecord>(
      "Build", json::defaulted("game", &BuildRecord::game), json::defaulted("version", &BuildRecord::version),
      json::defaulted("published_at", &BuildRecord::published_at), json::defaulted("private", &BuildRecord::is_private),
      json::defaulted("manifest_key", &BuildRecord::manifest_key),
      json::defaulted("manifest_sha256", &BuildRecord::manifest_sha256),
      json::defaulted("total_size", &BuildRecord::total_size),
      json::defaulted("uploaded_by", &BuildRecord::uploaded_by),
      json::defaulted("platforms", &BuildRecord::platforms), json::defaulted("draft", &BuildRecord::draft));
}

struct UserRecord {
  std::string email;
  std::string name;
  // Stored as a list; both conversions copy the channels through an iterator range.
  std::vector<std::string> channels;
  bool platform_admin = false;
};

constexpr auto json_record(json::Tag<UserRecord>) {
  return json::record<UserRecord>("User", json::defaulted("email", &UserRecord::email),
                                  json::defaulted("name", &UserRecord::name),
                                  json::defaulted("channels", &UserRecord::channels),
                                  json::defaulted("platform_admin", &UserRecord::platform_admin));
}

struct MemberRecord {
  std::string email;
  // The default is taken from a fresh StudioMember, so the two types cannot drift apart. The
  // next_id default in StudioRecord works the same way.
  StudioRole role = StudioMember().role;
  std::string joined_at;
};

constexpr auto json_record(json::Tag<MemberRecord>) {
  return json::record<MemberRecord>("StudioMember", json::defaulted("email", &MemberRecord::email),
                                    json::defaulted("role", &MemberRecord::role),
                                    json::defaulted("joined_at", &MemberRecord::joined_at));
}

// Only the members need a form of their own, because the state keys them by e-mail. Invites,
// tokens and audit entries are already lists of described types and are copied over unchanged.
struct StudioRecord {
  std::string slug;
  std::string name;
  std::string created_at;
  std::uint64_t next_id = Studio().next_id;
  std::vector<MemberRecord> members;
  std::vector<StudioInvite> invites;
  std::vector<StudioToken> tokens;
  std::vector<AuditEntry> audit;
};

constexpr auto json_record(json::Tag<StudioRecord>) {
  return json::record<StudioRecord>(
      "Studio", json::defaulted("slug", &StudioRecord::slug), json::defaulted("name", &StudioRecord::name),
      json::defaulted("created_at", &StudioRecord::created_at), json::defaulted("next_id", &StudioRecord::next_id),
      json::defaulted("members", &StudioRecord::members), json::defaulted("invites", &StudioRecord::invites),
      json::defaulted("tokens", &StudioRecord::tokens), json::defaulted("audit", &StudioRecord::audit));
}

// The root of the file: four lists side by side. Keys such as a game's slug or a build's game and
// version are inside the entries, and CatalogueFile builds its maps from them after loading.
struct CatalogueDocument {
  std::vector<GameRecord> games;
  std::vector<BuildRecord> builds;
  std::vector<UserRecord> users;
  std::vector<StudioRecord> studios;
};

constexpr auto json_record(json::Tag<CatalogueDocument>) {
  return json::record<CatalogueDocument>("Catalogue", json::defaulted("games", &CatalogueDocument::games),
                                         json::defaulted("builds", &CatalogueDocument::builds),
                                         json::defaulted("users", &CatalogueDocument::users),
                                         json::defaulted("studios", &CatalogueDocument::studios));
}

// Joins a map entry's key and value into one list element; platform_build is the way back.
PlatformFields platform_fields(std::string platform, const PlatformBuild& build) {
  return {std::move(platform), build.manifest_key, build.manifest_sha256, build.total_size, build.uploaded_by};
}

// The platform name is dropped here, so a caller that needs it as a map key must copy it before
// handing the fields over.
PlatformBuild platform_build(PlatformFields fields) {
  return {std::move(fields.manifest_key), std::move(fields.manifest_sha256), fields.total_size,
          std::move(fields.uploaded_by)};
}

CatalogueDocument document_of(const CatalogueState& state) {
  CatalogueDocument document;
  for (const Game& game : state.games) {
    // The reference is used only until the next emplace_back on the list, which may move the
    // elements.
    GameRecord& record =
        document.games.emplace_back(GameRecord{game.slug, game.name, game.visibility, {}, game.studio});
    // The map key is not written separately; the channel's own name has to equal it, because
    // state_of keys the channel by that name.
    for (const auto& [name, channel] : game.channels) record.channels.push_back(channel);
  }
  for (const Build& build : state.builds) {
    // The empty platform name is a filler: only the other four fields are copied into the build
    // record.
    const PlatformFields own = platform_fields("", build.own);
    BuildRecord& record = document.builds.emplace_back(BuildRecord{build.game, build.version, build.published_at,
                                                                   build.is_private, own.manifest_key,
                                                                   own.manifest_sha256, own.total_size,
                                                                   own.uploaded_by, {}, build.draft});
    // A build with linux and windows entries gets a two-element list here, next to its own
    // manifest fields. A build without platform entries gets an empty list.
    for (const auto& [platform, entry] : build.platforms) record.platforms.push_back(platform_fields(platform, entry));
  }
  for (const User& user : state.users) {
    document.users.push_back(UserRecord{user.email, user.name, {user.channels.begin(), user.channels.end()},
                                        user.platform_admin});
  }
  for (const Studio& studio : state.studios) {
    StudioRecord& record = document.studios.emplace_back(StudioRecord{
        studio.slug, studio.name, studio.created_at, studio.next_id, {}, studio.invites, studio.tokens, studio.audit});
    for (const auto& [email, member] : studio.members) {
      // Here the map key is the only source of the e-mail, since StudioMember is filled from just
      // a role and a joining time.
      record.members.push_back(MemberRecord{email, member.role, member.joined_at});
    }
  }
  return document;
}

// Takes the document by value so that its strings and lists can be moved out instead of copied. It
// has no way to report an error: whatever parsed is converted.
CatalogueState state_of(CatalogueDocument document) {
  CatalogueState state;
  for (GameRecord& record : document.games) {
    Game& game = state.games.emplace_back(Game{std::move(record.slug), std::move(record.name),
                                               std::move(record.visibility), {}, std::move(record.studio)});
    for (Channel& channel : record.channels) {
      // The name is copied first because the channel is moved on the next line. If the list holds
      // "beta" twice, the second entry replaces the first.
      auto name = channel.name;
      game.channels[name] = std::move(channel);
    }
  }
  for (BuildRecord& record : document.builds) {
    Build& build = state.builds.emplace_back();
    build.game = std::move(record.game);
    build.version = std::move(record.version);
    build.published_at = std::move(record.published_at);
    build.is_private = record.is_private;
    // Gathers the flat manifest fields back into a PlatformBuild; the empty string fills the
    // platform position, which platform_build ignores.
    build.own = platform_build({"", std::move(record.manifest_key), std::move(record.manifest_sha256),
                                record.total_size, std::move(record.uploaded_by)});
    for (PlatformFields& entry : record.platforms) {
      // Copied before the move for the same reason as a channel's name; a platform listed twice
      // keeps its last entry.
      auto platform = entry.platform;
      build.platforms[platform] = platform_build(std::move(entry));
    }
    build.draft = record.draft;
  }
  for (UserRecord& record : document.users) {
    state.users.push_back(User{std::move(record.email), std::move(record.name),
                               {record.channels.begin(), record.channels.end()}, record.platform_admin});
  }
  for (StudioRecord& record : document.studios) {
    Studio& studio = state.studios.emplace_back();
    studio.slug = std::move(record.slug);
    studio.name = std::move(record.name);
    studio.created_at = std::move(record.created_at);
    studio.next_id = record.next_id;
    for (MemberRecord& member : record.members) {
      // The e-mail can be used as the key directly, since only the joining time is moved out of
      // the record. For a repeated e-mail the last entry wins.
      studio.members[member.email] = StudioMember{member.role, std::move(member.joined_at)};
    }
    studio.invites = std::move(record.invites);
    studio.tokens = std::move(record.tokens);
    studio.audit = std::move(record.audit);
  }
  return state;
}

}  // namespace

// The lists keep the order they have in the state. CatalogueFile fills them from sorted maps, so
// saving the same records again gives the same order.
std::string write_catalogue_file(const CatalogueState& state) { return json::to_json(document_of(state)); }

// The error text is prefixed with the file's name, since callers pass it on as it is. Parsing is
// the only step that can fail; manifest keys are checked later, when a build's chunk hashes are
// collected.
Result<CatalogueState, std::string> read_catalogue_file(std::string_view text) {
  auto document = json::parse<CatalogueDocument>(text);
  if (!document) return fail(fmt::format("catalogue.json: {}", document.error().to_string()));
  return state_of(std::move(*document));
}

}  // namespace torvane::catalogue_server
