#pragma once
// The demo catalogue, made once in an empty data folder: two public games
// (one with two versions, so that updating is a delta, and a joinable beta),
// and one private game that the demo user was given; and a studio the demo
// user (a platform admin) owns, with two of the games, a member of every
// other role, an invite link, an API token and some activity.

#include <filesystem>
#include <string>

#include "torvane/base/result.hpp"
#include "torvane/catalogue_server/catalogue.hpp"

namespace torvane::catalogue_server {

inline constexpr std::string_view DEMO_EMAIL = "player@example.com";

Result<void, std::string> make_demo_content(Catalogue& catalogue);
// Adds the demo studio to a demo catalogue made before it existed; does
// nothing to any other catalogue.
Result<void, std::string> add_missing_demo_studio(Catalogue& catalogue);

}  // namespace torvane::catalogue_server
