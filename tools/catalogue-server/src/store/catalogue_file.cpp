#include "store/catalogue_file.hpp"

#include <functional>

#include <fmt/core.h>

#include "store/files.hpp"
#include "torvane/catalogue_server/names.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/json/reader.hpp"
#include "torvane/json/writer.hpp"

namespace torvane::catalogue_server {
namespace {

using json::Error;
using json::Reader;
using json::Writer;

void member(Writer& out, std::string_view key, std::string_view text) {
  out.key(key);
  out.string(text);
}

void write_platform_build(Writer& out, const PlatformBuild& build) {
  member(out, "manifest_key", build.manifest_key);
  member(out, "manifest_sha256", build.manifest_sha256);
  out.key("total_size");
  out.u64(build.total_size);
  member(out, "uploaded_by", build.uploaded_by);
}

void write_game(Writer& out, const Game& game) {
  out.begin_object();
  member(out, "slug", game.slug);
  member(out, "name", game.name);
  member(out, "visibility", game.visibility);
  out.key("channels");
  out.begin_array();
  for (const auto& [name, channel] : game.channels) {
    out.begin_object();
    member(out, "name", channel.name);
    member(out, "access", channel.access);
    out.key("restricted");
    out.boolean(channel.restricted);
    out.key("joinable");
    out.boolean(channel.joinable);
    member(out, "version", channel.version);
    out.key("protected");
    out.boolean(channel.is_protected);
    out.end_object();
  }
  out.end_array();
  member(out, "studio", game.studio);
  out.end_object();
}

void write_build(Writer& out, const Build& build) {
  out.begin_object();
  member(out, "game", build.game);
  member(out, "version", build.version);
  member(out, "published_at", build.published_at);
  out.key("private");
  out.boolean(build.is_private);
  write_platform_build(out, build.own);
  out.key("platforms");
  out.begin_array();
  for (const auto& [platform, entry] : build.platforms) {
    out.begin_object();
    member(out, "platform", platform);
    write_platform_build(out, entry);
    out.end_object();
  }
  out.end_array();
  out.key("draft");
  out.boolean(build.draft);
  out.end_object();
}

void write_user(Writer& out, const User& user) {
  out.begin_object();
  member(out, "email", user.email);
  member(out, "name", user.name);
  out.key("channels");
  out.begin_array();
  for (const auto& channel : user.channels) out.string(channel);
  out.end_array();
  out.key("platform_admin");
  out.boolean(user.platform_admin);
  out.end_object();
}

void write_strings(Writer& out, std::string_view key, const std::vector<std::string>& texts) {
  out.key(key);
  out.begin_array();
  for (const auto& text : texts) out.string(text);
  out.end_array();
}

void write_u64(Writer& out, std::string_view key, std::uint64_t number) {
  out.key(key);
  out.u64(number);
}

void write_studio(Writer& out, const Studio& studio) {
  out.begin_object();
  member(out, "slug", studio.slug);
  member(out, "name", studio.name);
  member(out, "created_at", studio.created_at);
  write_u64(out, "next_id", studio.next_id);
  out.key("members");
  out.begin_array();
  for (const auto& [email, entry] : studio.members) {
    out.begin_object();
    member(out, "email", email);
    member(out, "role", role_name(entry.role));
    member(out, "joined_at", entry.joined_at);
    out.end_object();
  }
  out.end_array();
  out.key("invites");
  out.begin_array();
  for (const auto& invite : studio.invites) {
    out.begin_object();
    write_u64(out, "id", invite.id);
    member(out, "role", role_name(invite.role));
    write_u64(out, "uses", invite.uses);
    write_u64(out, "max_uses", invite.max_uses);
    member(out, "expires_at", invite.expires_at);
    member(out, "created_by", invite.created_by);
    member(out, "code_sha256", invite.code_sha256);
    out.end_object();
  }
  out.end_array();
  out.key("tokens");
  out.begin_array();
  for (const auto& token : studio.tokens) {
    out.begin_object();
    write_u64(out, "id", token.id);
    member(out, "name", token.name);
    std::vector<std::string> permissions;
    for (auto permission : token.permissions) permissions.emplace_back(permission_name(permission));
    write_strings(out, "permissions", permissions);
    write_strings(out, "games", token.games);
    member(out, "created_at", token.created_at);
    member(out, "last_used_at", token.last_used_at);
    member(out, "expires_at", token.expires_at);
    member(out, "value_sha256", token.value_sha256);
    out.end_object();
  }
  out.end_array();
  out.key("audit");
  out.begin_array();
  for (const auto& entry : studio.audit) {
    out.begin_object();
    member(out, "created_at", entry.created_at);
    member(out, "user", entry.user);
    member(out, "token", entry.token);
    member(out, "action", entry.action);
    member(out, "target", entry.target);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

// --- reading: the file is ours, so unknown keys are skipped and missing ones keep defaults.

using MemberFn = std::function<Result<bool, Error>(std::string_view key)>;

Result<void, Error> read_object(Reader& in, const MemberFn& on_member) {
  if (in.peek_after_whitespace() != '{') return fail(in.invalid_type("a map"));
  TORVANE_TRY_VOID(in.enter());
  bool first = true;
  while (true) {
    TORVANE_TRY(bool more, in.next_key(first));
    if (!more) break;
    TORVANE_TRY(auto key_view, in.parse_string());
    std::string key(key_view);
    TORVANE_TRY_VOID(in.colon());
    TORVANE_TRY(bool used, on_member(key));
    if (!used) TORVANE_TRY_VOID(in.skip_value());
  }
  TORVANE_TRY_VOID(in.end_object());
  in.leave();
  return {};
}

Result<void, Error> read_array(Reader& in, const std::function<Result<void, Error>()>& on_element) {
  if (in.peek_after_whitespace() != '[') return fail(in.invalid_type("a sequence"));
  TORVANE_TRY_VOID(in.enter());
  bool first = true;
  while (true) {
    TORVANE_TRY(bool more, in.next_element(first));
    if (!more) break;
    TORVANE_TRY_VOID(on_element());
  }
  TORVANE_TRY_VOID(in.end_array());
  in.leave();
  return {};
}

Result<bool, Error> read_text(Reader& in, std::string& out) {
  if (in.peek_after_whitespace() != '"') return fail(in.invalid_type("a string"));
  in.eat();
  TORVANE_TRY(auto text, in.parse_string());
  out = std::string(text);
  return true;
}

Result<bool, Error> read_flag(Reader& in, bool& out) {
  int next = in.peek_after_whitespace();
  if (next != 't' && next != 'f') return fail(in.invalid_type("a boolean"));
  in.eat();
  TORVANE_TRY_VOID(in.parse_ident(next == 't' ? "rue" : "alse"));
  out = next == 't';
  return true;
}

Result<bool, Error> read_u64(Reader& in, std::uint64_t& out) {
  TORVANE_TRY(auto number, in.read_number("u64"));
  if (number.kind != json::Number::Kind::UnsignedInteger) return fail(in.error("invalid value, expected u64"));
  out = number.u;
  return true;
}

Result<bool, Error> read_platform_member(Reader& in, std::string_view key, PlatformBuild& build) {
  if (key == "manifest_key") return read_text(in, build.manifest_key);
  if (key == "manifest_sha256") return read_text(in, build.manifest_sha256);
  if (key == "total_size") return read_u64(in, build.total_size);
  if (key == "uploaded_by") return read_text(in, build.uploaded_by);
  return false;
}

Result<void, Error> read_game(Reader& in, Game& game) {
  return read_object(in, [&](std::string_view key) -> Result<bool, Error> {
    if (key == "slug") return read_text(in, game.slug);
    if (key == "name") return read_text(in, game.name);
    if (key == "visibility") return read_text(in, game.visibility);
    if (key == "studio") return read_text(in, game.studio);
    if (key != "channels") return false;
    TORVANE_TRY_VOID(read_array(in, [&]() -> Result<void, Error> {
      Channel channel;
      TORVANE_TRY_VOID(read_object(in, [&](std::string_view field) -> Result<bool, Error> {
        if (field == "name") return read_text(in, channel.name);
        if (field == "access") return read_text(in, channel.access);
        if (field == "restricted") return read_flag(in, channel.restricted);
        if (field == "joinable") return read_flag(in, channel.joinable);
        if (field == "version") return read_text(in, channel.version);
        if (field == "protected") return read_flag(in, channel.is_protected);
        return false;
      }));
      auto name = channel.name;
      game.channels[name] = std::move(channel);
      return {};
    }));
    return true;
  });
}

Result<void, Error> read_build(Reader& in, Build& build) {
  return read_object(in, [&](std::string_view key) -> Result<bool, Error> {
    if (key == "game") return read_text(in, build.game);
    if (key == "version") return read_text(in, build.version);
    if (key == "published_at") return read_text(in, build.published_at);
    if (key == "private") return read_flag(in, build.is_private);
    if (key == "draft") return read_flag(in, build.draft);
    if (key != "platforms") return read_platform_member(in, key, build.own);
    TORVANE_TRY_VOID(read_array(in, [&]() -> Result<void, Error> {
      std::string platform;
      PlatformBuild entry;
      TORVANE_TRY_VOID(read_object(in, [&](std::string_view field) -> Result<bool, Error> {
        if (field == "platform") return read_text(in, platform);
        return read_platform_member(in, field, entry);
      }));
      build.platforms[platform] = std::move(entry);
      return {};
    }));
    return true;
  });
}

Result<void, Error> read_user(Reader& in, User& user) {
  return read_object(in, [&](std::string_view key) -> Result<bool, Error> {
    if (key == "email") return read_text(in, user.email);
    if (key == "name") return read_text(in, user.name);
    if (key == "platform_admin") return read_flag(in, user.platform_admin);
    if (key != "channels") return false;
    TORVANE_TRY_VOID(read_array(in, [&]() -> Result<void, Error> {
      std::string channel;
      TORVANE_TRY_VOID(read_text(in, channel));
      user.channels.insert(std::move(channel));
      return {};
    }));
    return true;
  });
}

Result<bool, Error> read_strings(Reader& in, std::vector<std::string>& out) {
  TORVANE_TRY_VOID(read_array(in, [&]() -> Result<void, Error> {
    TORVANE_TRY_VOID(read_text(in, out.emplace_back()));
    return {};
  }));
  return true;
}

Result<bool, Error> read_role(Reader& in, StudioRole& out) {
  std::string name;
  TORVANE_TRY_VOID(read_text(in, name));
  auto known = role_from_name(name);
  if (!known) return fail(in.error(fmt::format("unknown studio role {}", name)));
  out = *known;
  return true;
}

Result<void, Error> read_members(Reader& in, Studio& studio) {
  return read_array(in, [&]() -> Result<void, Error> {
    std::string email;
    StudioMember entry;
    TORVANE_TRY_VOID(read_object(in, [&](std::string_view field) -> Result<bool, Error> {
      if (field == "email") return read_text(in, email);
      if (field == "role") return read_role(in, entry.role);
      if (field == "joined_at") return read_text(in, entry.joined_at);
      return false;
    }));
    studio.members[email] = std::move(entry);
    return {};
  });
}

Result<void, Error> read_invites(Reader& in, Studio& studio) {
  return read_array(in, [&]() -> Result<void, Error> {
    StudioInvite& invite = studio.invites.emplace_back();
    return read_object(in, [&](std::string_view field) -> Result<bool, Error> {
      if (field == "id") return read_u64(in, invite.id);
      if (field == "role") return read_role(in, invite.role);
      if (field == "uses") return read_u64(in, invite.uses);
      if (field == "max_uses") return read_u64(in, invite.max_uses);
      if (field == "expires_at") return read_text(in, invite.expires_at);
      if (field == "created_by") return read_text(in, invite.created_by);
      if (field == "code_sha256") return read_text(in, invite.code_sha256);
      return false;
    });
  });
}

Result<void, Error> read_tokens(Reader& in, Studio& studio) {
  return read_array(in, [&]() -> Result<void, Error> {
    StudioToken& token = studio.tokens.emplace_back();
    return read_object(in, [&](std::string_view field) -> Result<bool, Error> {
      if (field == "id") return read_u64(in, token.id);
      if (field == "name") return read_text(in, token.name);
      if (field == "games") return read_strings(in, token.games);
      if (field == "created_at") return read_text(in, token.created_at);
      if (field == "last_used_at") return read_text(in, token.last_used_at);
      if (field == "expires_at") return read_text(in, token.expires_at);
      if (field == "value_sha256") return read_text(in, token.value_sha256);
      if (field != "permissions") return false;
      std::vector<std::string> names;
      TORVANE_TRY_VOID(read_strings(in, names));
      for (const auto& name : names) {
        auto known = permission_from_name(name);
        if (!known) return fail(in.error(fmt::format("unknown permission {}", name)));
        token.permissions.push_back(*known);
      }
      return true;
    });
  });
}

Result<void, Error> read_audit(Reader& in, Studio& studio) {
  return read_array(in, [&]() -> Result<void, Error> {
    AuditEntry& entry = studio.audit.emplace_back();
    return read_object(in, [&](std::string_view field) -> Result<bool, Error> {
      if (field == "created_at") return read_text(in, entry.created_at);
      if (field == "user") return read_text(in, entry.user);
      if (field == "token") return read_text(in, entry.token);
      if (field == "action") return read_text(in, entry.action);
      if (field == "target") return read_text(in, entry.target);
      return false;
    });
  });
}

Result<void, Error> read_studio(Reader& in, Studio& studio) {
  return read_object(in, [&](std::string_view key) -> Result<bool, Error> {
    if (key == "slug") return read_text(in, studio.slug);
    if (key == "name") return read_text(in, studio.name);
    if (key == "created_at") return read_text(in, studio.created_at);
    if (key == "next_id") return read_u64(in, studio.next_id);
    Result<void, Error> (*list)(Reader&, Studio&) = key == "members"   ? read_members
                                                    : key == "invites" ? read_invites
                                                    : key == "tokens"  ? read_tokens
                                                    : key == "audit"   ? read_audit
                                                                       : nullptr;
    if (list == nullptr) return false;
    TORVANE_TRY_VOID(list(in, studio));
    return true;
  });
}

template <class T>
Result<bool, Error> read_list(Reader& in, std::vector<T>& out, Result<void, Error> (*read_one)(Reader&, T&)) {
  TORVANE_TRY_VOID(read_array(in, [&]() -> Result<void, Error> {
    T item;
    TORVANE_TRY_VOID(read_one(in, item));
    out.push_back(std::move(item));
    return {};
  }));
  return true;
}

Result<CatalogueState, Error> read_state(Reader& in) {
  CatalogueState state;
  TORVANE_TRY_VOID(read_object(in, [&](std::string_view key) -> Result<bool, Error> {
    if (key == "games") return read_list(in, state.games, read_game);
    if (key == "builds") return read_list(in, state.builds, read_build);
    if (key == "users") return read_list(in, state.users, read_user);
    if (key == "studios") return read_list(in, state.studios, read_studio);
    return false;
  }));
  TORVANE_TRY_VOID(in.end_document());
  return state;
}

}  // namespace

std::string write_catalogue_file(const CatalogueState& state) {
  Writer out(4096);
  out.begin_object();
  out.key("games");
  out.begin_array();
  for (const auto& game : state.games) write_game(out, game);
  out.end_array();
  out.key("builds");
  out.begin_array();
  for (const auto& build : state.builds) write_build(out, build);
  out.end_array();
  out.key("users");
  out.begin_array();
  for (const auto& user : state.users) write_user(out, user);
  out.end_array();
  out.key("studios");
  out.begin_array();
  for (const auto& studio : state.studios) write_studio(out, studio);
  out.end_array();
  out.end_object();
  return out.take();
}

Result<CatalogueState, std::string> read_catalogue_file(std::string_view text) {
  Reader in(text);
  auto state = read_state(in);
  if (!state) return fail(fmt::format("catalogue.json: {}", state.error().to_string()));
  return std::move(*state);
}

Result<std::set<std::string>, std::string> collect_build_chunks(const std::filesystem::path& data_folder,
                                                                const Build& build) {
  std::vector<const PlatformBuild*> entries;
  if (build.platforms.empty()) entries.push_back(&build.own);
  for (const auto& [platform, entry] : build.platforms) entries.push_back(&entry);
  std::set<std::string> chunks;
  for (const auto* entry : entries) {
    if (!is_manifest_key(entry->manifest_key)) return fail(fmt::format("invalid manifest key {}", entry->manifest_key));
    TORVANE_TRY(auto bytes, read_whole_file(data_folder / entry->manifest_key));
    auto manifest = core::parse_manifest_document(bytes);
    if (!manifest) return fail(fmt::format("{}: {}", entry->manifest_key, manifest.error().to_string()));
    for (const auto& file : manifest->files) {
      for (const auto& chunk : file.chunks) chunks.insert(chunk.hash);
    }
  }
  return chunks;
}

}  // namespace torvane::catalogue_server
