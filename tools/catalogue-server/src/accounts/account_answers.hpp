#pragma once
// The answer bodies of sign-in and the account, in the players' API's key order.

#include <string>
#include <string_view>
#include <vector>

#include "torvane/catalogue_server/accounts.hpp"
#include "torvane/catalogue_server/records.hpp"
#include "torvane/catalogue_server/studio_store.hpp"

namespace torvane::catalogue_server {

// OAuth's error answers: `error` and a readable `error_description`.
std::string oauth_error_json(std::string_view error, std::string_view description);
std::string device_code_json(const DeviceCodeAnswer& answer);
// Without access_token when it is empty.
std::string token_json(std::string_view access_token);
// The user, whether a platform admin, and the studios the user belongs to.
std::string account_json(const User& user, const std::vector<StudioEntry>& studios);

}  // namespace torvane::catalogue_server
