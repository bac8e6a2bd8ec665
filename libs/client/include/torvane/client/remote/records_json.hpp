#pragma once
// How the catalogue records are read from the server's JSON: each record as
// an object (keys in any order) or as an array of its values in declared
// order, with the JSON reader's exact messages for every refusal.

#include <string_view>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/client/remote/records.hpp"
#include "torvane/http/error.hpp"
#include "torvane/http/response.hpp"
#include "torvane/json/map.hpp"
#include "torvane/json/record.hpp"

namespace torvane::client {

constexpr auto json_record(json::Tag<ChannelInfo>) {
  return json::record<ChannelInfo>("ChannelInfo",  //
                                   json::required("version", &ChannelInfo::version),
                                   json::required("total_size", &ChannelInfo::total_size),
                                   json::required("published_at", &ChannelInfo::published_at),
                                   json::defaulted("access", &ChannelInfo::access),
                                   json::defaulted("private", &ChannelInfo::is_private),
                                   json::defaulted("playable", &ChannelInfo::playable),
                                   json::defaulted("can_join", &ChannelInfo::can_join));
}

constexpr auto json_record(json::Tag<GameInfo>) {
  return json::record<GameInfo>("GameInfo",  //
                                json::required("slug", &GameInfo::slug),
                                json::required("name", &GameInfo::name),
                                json::defaulted("visibility", &GameInfo::visibility),
                                json::required("channels", &GameInfo::channels));
}

constexpr auto json_record(json::Tag<PlatformBuild>) {
  return json::record<PlatformBuild>("PlatformBuild",  //
                                     json::required("manifest_key", &PlatformBuild::manifest_key),
                                     json::required("manifest_sha256", &PlatformBuild::manifest_sha256),
                                     json::required("total_size", &PlatformBuild::total_size));
}

constexpr auto json_record(json::Tag<ChannelPointer>) {
  return json::record<ChannelPointer>("ChannelPointer",  //
                                      json::required("game", &ChannelPointer::game),
                                      json::required("channel", &ChannelPointer::channel),
                                      json::required("version", &ChannelPointer::version),
                                      json::required("manifest_key", &ChannelPointer::manifest_key),
                                      json::required("manifest_sha256", &ChannelPointer::manifest_sha256),
                                      json::required("total_size", &ChannelPointer::total_size),
                                      json::required("published_at", &ChannelPointer::published_at),
                                      json::defaulted("private", &ChannelPointer::is_private),
                                      json::defaulted("platforms", &ChannelPointer::platforms));
}

constexpr auto json_record(json::Tag<Games>) {
  return json::record<Games>("Games",  //
                             json::required("games", &Games::games),
                             json::optional("cdn", &Games::cdn));
}

constexpr auto json_record(json::Tag<GrantResponse>) {
  return json::record<GrantResponse>("GrantResponse",  //
                                     json::required("grant", &GrantResponse::grant),
                                     json::required("games", &GrantResponse::games),
                                     json::optional("cdn", &GrantResponse::cdn));
}

constexpr auto json_record(json::Tag<DeviceCode>) {
  return json::record<DeviceCode>("DeviceCode",  //
                                  json::required("device_code", &DeviceCode::device_code),
                                  json::required("user_code", &DeviceCode::user_code),
                                  json::required("verification_uri_complete", &DeviceCode::verification_uri_complete),
                                  json::required("interval", &DeviceCode::interval),
                                  json::required("expires_in", &DeviceCode::expires_in));
}

// Each reader leaves the reader just after the value it read.
Result<std::vector<GameInfo>, json::Error> read_game_info_list(json::Reader& reader);
Result<ChannelInfoMap, json::Error> read_channel_info_map(json::Reader& reader);
Result<PlatformBuildMap, json::Error> read_platform_build_map(json::Reader& reader);

// Whole documents: one record with only whitespace around it.
Result<ChannelPointer, json::Error> parse_channel_pointer(std::string_view document);
Result<Games, json::Error> parse_games(std::string_view document);
Result<GrantResponse, json::Error> parse_grant_response(std::string_view document);
Result<DeviceCode, json::Error> parse_device_code(std::string_view document);

// The pointer in an accepted answer's whole body; a body that does not read
// as one is the HTTP client's decode error, the JSON reader's error its cause.
Result<ChannelPointer, http::Error> read_channel_pointer(const http::Response& response);

}  // namespace torvane::client
