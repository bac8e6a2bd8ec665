#pragma once
// Words the studio's refusals and activity targets share.

#include <string>
#include <string_view>

#include "torvane/catalogue_server/records.hpp"
#include "torvane/catalogue_server/roles.hpp"

namespace torvane::catalogue_server {

// "an owner", "an admin", "a developer", "a tester".
inline std::string with_article(StudioRole role) {
  const std::string_view name = role_name(role);
  return std::string(role == StudioRole::Owner || role == StudioRole::Admin ? "an " : "a ") + std::string(name);
}

// "owners", "admins", "developers", "testers".
inline std::string plural(StudioRole role) { return std::string(role_name(role)) + "s"; }

// Who can play a branch, as the studio names it: "public", "open" (anyone
// who joins) or "restricted" (only people given access).
inline std::string branch_access(const Channel& channel) {
  if (!channel.restricted) return "public";
  return channel.joinable ? "open" : "restricted";
}

}  // namespace torvane::catalogue_server
