#pragma once
// Who sends a request: the user signed in with its bearer token, or for the
// studio's routes also an API token of a studio.

#include <httplib.h>

#include <optional>

#include "answers/reply.hpp"
#include "torvane/base/result.hpp"
#include "torvane/catalogue_server/accounts.hpp"
#include "torvane/catalogue_server/player_catalogue.hpp"
#include "torvane/catalogue_server/studio_store.hpp"

namespace torvane::catalogue_server {

// The signed-in user of the request's bearer token, or none.
std::optional<User> signed_in_user(Accounts& accounts, const PlayerCatalogue& users,
                                   const httplib::Request& request);

// A signed-in user or an API token, or the answer that refuses the request.
Result<Actor, Reply> request_actor(Accounts& accounts, const PlayerCatalogue& users, StudioStore& studios,
                                   const httplib::Request& request);

}  // namespace torvane::catalogue_server
