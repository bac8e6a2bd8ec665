#include "torvane/client/remote/records_json.hpp"

namespace torvane::client {

Result<std::vector<GameInfo>, json::Error> read_game_info_list(json::Reader& reader) {
  return json::read<std::vector<GameInfo>>(reader);
}

Result<ChannelInfoMap, json::Error> read_channel_info_map(json::Reader& reader) {
  return json::read<ChannelInfoMap>(reader);
}

Result<PlatformBuildMap, json::Error> read_platform_build_map(json::Reader& reader) {
  return json::read<PlatformBuildMap>(reader);
}

Result<ChannelPointer, json::Error> parse_channel_pointer(std::string_view document) {
  return json::parse<ChannelPointer>(document);
}

Result<Games, json::Error> parse_games(std::string_view document) { return json::parse<Games>(document); }

Result<GrantResponse, json::Error> parse_grant_response(std::string_view document) {
  return json::parse<GrantResponse>(document);
}

Result<DeviceCode, json::Error> parse_device_code(std::string_view document) {
  return json::parse<DeviceCode>(document);
}

Result<ChannelPointer, http::Error> read_channel_pointer(const http::Response& response) {
  return response.json(parse_channel_pointer);
}

}  // namespace torvane::client
