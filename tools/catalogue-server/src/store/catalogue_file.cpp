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
  out.end_object();
}

void write_studio(Writer& out, const Studio& studio) {
  out.begin_object();
  member(out, "slug", studio.slug);
  member(out, "name", studio.name);
  out.key("members");
  out.begin_array();
  for (const auto& [email, role] : studio.members) {
    out.begin_object();
    member(out, "email", email);
    member(out, "role", role_name(role));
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

Result<void, Error> read_studio(Reader& in, Studio& studio) {
  return read_object(in, [&](std::string_view key) -> Result<bool, Error> {
    if (key == "slug") return read_text(in, studio.slug);
    if (key == "name") return read_text(in, studio.name);
    if (key != "members") return false;
    TORVANE_TRY_VOID(read_array(in, [&]() -> Result<void, Error> {
      std::string email;
      std::string role;
      TORVANE_TRY_VOID(read_object(in, [&](std::string_view field) -> Result<bool, Error> {
        if (field == "email") return read_text(in, email);
        if (field == "role") return read_text(in, role);
        return false;
      }));
      auto known = role_from_name(role);
      if (!known) return fail(in.error(fmt::format("unknown studio role {}", role)));
      studio.members[email] = *known;
      return {};
    }));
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
