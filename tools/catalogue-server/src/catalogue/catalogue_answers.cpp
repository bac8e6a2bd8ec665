#include "catalogue/catalogue_answers.hpp"

#include "answers/answers.hpp"

namespace torvane::catalogue_server {
namespace {

void write_games(json::Writer& out, const std::vector<GameView>& games) {
  out.key("games");
  out.begin_array();
  for (const auto& game : games) {
    out.begin_object();
    write_member(out, "slug", game.slug);
    write_member(out, "name", game.name);
    write_member(out, "visibility", game.visibility);
    out.key("channels");
    out.begin_object();
    for (const auto& channel : game.channels) {
      out.key(channel.name);
      out.begin_object();
      write_member(out, "version", channel.version);
      write_member(out, "total_size", channel.total_size);
      write_member(out, "published_at", channel.published_at);
      write_member(out, "access", channel.access);
      write_flag(out, "private", channel.is_private);
      write_flag(out, "playable", channel.playable);
      write_flag(out, "can_join", channel.can_join);
      out.end_object();
    }
    out.end_object();
    out.end_object();
  }
  out.end_array();
}

void write_cdn(json::Writer& out, const std::optional<std::string>& cdn) {
  if (cdn) write_member(out, "cdn", *cdn);
}

void write_platform_build(json::Writer& out, const PlatformBuild& build) {
  write_member(out, "manifest_key", build.manifest_key);
  write_member(out, "manifest_sha256", build.manifest_sha256);
  write_member(out, "total_size", build.total_size);
}

}  // namespace

std::string grant_payload_json(const GrantScope& scope, std::uint64_t exp) {
  json::Writer out;
  out.begin_object();
  write_member(out, "exp", exp);
  out.key("games");
  out.begin_object();
  for (const auto& [slug, channels] : scope) {
    out.key(slug);
    out.begin_object();
    for (const auto& channel : channels) write_member(out, channel, "play");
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
  write_member(out, "grant", grant);
  write_games(out, games);
  write_cdn(out, cdn);
  out.end_object();
  return out.take();
}

std::string pointer_json(const ChannelPointer& pointer) {
  json::Writer out(512);
  out.begin_object();
  write_member(out, "game", pointer.game);
  write_member(out, "channel", pointer.channel);
  write_member(out, "version", pointer.build.version);
  write_platform_build(out, pointer.build.own);
  write_member(out, "published_at", pointer.build.published_at);
  write_flag(out, "private", pointer.build.is_private);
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

}  // namespace torvane::catalogue_server
