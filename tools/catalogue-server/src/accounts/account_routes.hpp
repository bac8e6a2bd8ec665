#pragma once
// Device-code sign-in, the account, sign-out, and the browser's page on
// which a user approves or denies a sign-in, matched to their handlers.

#include <optional>
#include <string>
#include <vector>

#include "answers/call.hpp"
#include "torvane/catalogue_server/accounts.hpp"
#include "torvane/catalogue_server/player_catalogue.hpp"
#include "torvane/catalogue_server/studio_store.hpp"

namespace torvane::catalogue_server {

// What the account routes answer from.
struct AccountRoutes {
  Accounts& accounts;
  const PlayerCatalogue& users;
  const StudioStore& studios;
  const DeviceSettings& device;
  std::string base_url;  // where the server listens, when a request does not say
};

std::optional<RouteMatch> match_accounts(AccountRoutes& routes, const std::vector<std::string>& segments);

}  // namespace torvane::catalogue_server
