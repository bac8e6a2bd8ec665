#pragma once
// The answer bodies of sign-in and the account, in the players' API's key order.

#include <string>
#include <string_view>

#include "torvane/catalogue_server/accounts.hpp"
#include "torvane/catalogue_server/catalogue.hpp"

namespace torvane::catalogue_server {

// OAuth's error answers: `error` and a readable `error_description`.
std::string oauth_error_json(std::string_view error, std::string_view description);
std::string device_code_json(const DeviceCodeAnswer& answer);
// Without access_token when it is empty.
std::string token_json(std::string_view access_token);
std::string account_json(const User& user);

}  // namespace torvane::catalogue_server
