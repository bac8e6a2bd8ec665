/*
 * Builds JSON bodies by driving a json::Writer: each body function opens an object, writes its
 * members in a fixed order and takes the finished text. The small helpers write into whichever
 * object the caller has open, so they belong between its begin and end. The game list and the
 * grant answer share write_games and write_cdn, which keeps their games alike.
 */
#include "answers.hpp"

#include "torvane/json/writer.hpp"

namespace torvane::catalogue_server {
namespace {

void member(json::Writer& out, std::string_view key, std::string_view text) {
  out.key(key);
  out.string(text);
}

void member(json::Writer& out, std::string_view key, std::uint64_t number) {
  out.key(key);
  out.u64(number);
}

// Kept apart from member by name: a bool passed there would convert to the number overload and go
// out through u64 instead of boolean.
void flag(json::Writer& out, std::string_view key, bool value) {
  out.key(key);
  out.boolean(value);
}

void write_games(json::Writer& out, const std::vector<GameView>& games) {
  out.key("games");
  out.begin_array();
  for (const auto& game : games) {
    out.begin_object();
    member(out, "slug", game.slug);
    member(out, "name", game.name);
    member(out, "visibility", game.visibility);
    out.key("channels");
    // Channels form an object keyed by name, not an array, so a client can look one up directly; a
    // game without channels gets an empty object.
    out.begin_object();
    for (const auto& channel : game.channels) {
      out.key(channel.name);
      out.begin_object();
      member(out, "version", channel.version);
      member(out, "total_size", channel.total_size);
      member(out, "published_at", channel.published_at);
      member(out, "access", channel.access);
      flag(out, "private", channel.is_private);
      flag(out, "playable", channel.playable);
      flag(out, "can_join", channel.can_join);
      out.end_object();
    }
    out.end_object();
    out.end_object();
  }
  out.end_array();
}

void write_cdn(json::Writer& out, const std::optional<std::string>& cdn) {
  // Without a value the key is left out, not written as null.
  if (cdn) member(out, "cdn", *cdn);
}

// Leaves opening the object to the caller, because pointer_json uses it both at the top level, for
// the pointer's own build, and inside each platform's object.
void write_platform_build(json::Writer& out, const PlatformBuild& build) {
  member(out, "manifest_key", build.manifest_key);
  member(out, "manifest_sha256", build.manifest_sha256);
  member(out, "total_size", build.total_size);
}

}  // namespace

std::string error_body(std::string_view error) {
  json::Writer out;
  out.begin_object();
  member(out, "error", error);
  out.end_object();
  return out.take();
}

std::string oauth_error_json(std::string_view error, std::string_view description) {
  json::Writer out;
  out.begin_object();
  member(out, "error", error);
  member(out, "error_description", description);
  out.end_object();
  return out.take();
}

// Game demo with channel beta and exp 1000 gives {"exp":1000,"games":{"demo":{"beta":"play"}}}. A
// game with no channels stays as an empty object.
std::string grant_payload_json(const GrantScope& scope, std::uint64_t exp) {
  json::Writer out;
  out.begin_object();
  member(out, "exp", exp);
  out.key("games");
  out.begin_object();
  for (const auto& [slug, channels] : scope) {
    out.key(slug);
    out.begin_object();
    for (const auto& channel : channels) member(out, channel, "play");
    out.end_object();
  }
  out.end_object();
  out.end_object();
  return out.take();
}

std::string game_list_json(const std::vector<GameView>& games, const std::optional<std::string>& cdn) {
  json::Writer out(1024);
  out.begin_object();
  write_games(out, games);
  write_cdn(out, cdn);
  out.end_object();
  return out.take();
}

std::string grant_answer_json(std::string_view grant, const std::vector<GameView>& games,
                              const std::optional<std::string>& cdn) {
  json::Writer out(1024);
  out.begin_object();
  member(out, "grant", grant);
  write_games(out, games);
  write_cdn(out, cdn);
  out.end_object();
  return out.take();
}

std::string pointer_json(const ChannelPointer& pointer) {
  json::Writer out(512);
  out.begin_object();
  member(out, "game", pointer.game);
  member(out, "channel", pointer.channel);
  member(out, "version", pointer.build.version);
  write_platform_build(out, pointer.build.own);
  member(out, "published_at", pointer.build.published_at);
  flag(out, "private", pointer.build.is_private);
  // Written even when there are no platform builds, as an empty object.
  out.key("platforms");
  out.begin_object();
  for (const auto& [platform, build] : pointer.build.platforms) {
    out.key(platform);
    out.begin_object();
    write_platform_build(out, build);
    out.end_object();
  }
  out.end_object();
  out.end_object();
  return out.take();
}

std::string device_code_json(const DeviceCodeAnswer& answer) {
  json::Writer out;
  out.begin_object();
  member(out, "device_code", answer.device_code);
  member(out, "user_code", answer.user_code);
  member(out, "verification_uri", answer.verification_uri);
  member(out, "verification_uri_complete", answer.verification_uri_complete);
  // This is the wait to start with; poll may lengthen it later and reports that only as slow_down.
  member(out, "interval", answer.interval);
  member(out, "expires_in", answer.expires_in);
  out.end_object();
  return out.take();
}

std::string token_json(std::string_view access_token) {
  json::Writer out;
  out.begin_object();
  member(out, "access_token", access_token);
  // Tells the client to send the token back in an Authorization header with the Bearer scheme,
  // which bearer_token reads.
  member(out, "token_type", "Bearer");
  out.end_object();
  return out.take();
}

std::string account_json(const User& user) {
  json::Writer out;
  out.begin_object();
  out.key("user");
  out.begin_object();
  member(out, "email", user.email);
  member(out, "name", user.name);
  out.end_object();
  out.end_object();
  return out.take();
}

}  // namespace torvane::catalogue_server
