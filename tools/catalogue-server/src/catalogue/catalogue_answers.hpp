#pragma once
// The catalogue's answer bodies, in the players' API's key order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/catalogue_server/player_catalogue.hpp"

namespace torvane::catalogue_server {

std::string grant_payload_json(const GrantScope& scope, std::uint64_t exp);
std::string game_list_json(const std::vector<GameView>& games, const std::optional<std::string>& cdn);
std::string grant_answer_json(std::string_view grant, const std::vector<GameView>& games,
                              const std::optional<std::string>& cdn);
std::string pointer_json(const ChannelPointer& pointer);

}  // namespace torvane::catalogue_server
