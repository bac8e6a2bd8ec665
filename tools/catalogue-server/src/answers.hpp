#pragma once
// The JSON bodies the server sends, in the players' API's key order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/catalogue_server/accounts.hpp"
#include "torvane/catalogue_server/catalogue.hpp"

namespace torvane::catalogue_server {

std::string error_body(std::string_view error);
// OAuth's error answers: `error` and a readable `error_description`.
std::string oauth_error_json(std::string_view error, std::string_view description);
std::string grant_payload_json(const GrantScope& scope, std::uint64_t exp);
std::string game_list_json(const std::vector<GameView>& games, const std::optional<std::string>& cdn);
std::string grant_answer_json(std::string_view grant, const std::vector<GameView>& games,
                              const std::optional<std::string>& cdn);
std::string pointer_json(const ChannelPointer& pointer);
std::string device_code_json(const DeviceCodeAnswer& answer);
std::string token_json(std::string_view access_token);
std::string account_json(const User& user);

}  // namespace torvane::catalogue_server
