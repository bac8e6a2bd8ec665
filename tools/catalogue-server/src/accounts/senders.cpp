/*
 * Turns a request's bearer token into its sender, by way of the session's e-mail and the user
 * catalogue.
 */
#include "accounts/senders.hpp"

#include "answers/call.hpp"

namespace torvane::catalogue_server {

std::optional<User> signed_in_user(Accounts& accounts, const PlayerCatalogue& users,
                                   const httplib::Request& request) {
  auto token = bearer_token(request);
  if (!token) return std::nullopt;
  auto email = accounts.session_email(*token);
  if (!email) return std::nullopt;
  return users.user(*email);
}

Result<Actor, Reply> request_actor(Accounts& accounts, const PlayerCatalogue& users, StudioStore& studios,
                                   const httplib::Request& request) {
  auto token = bearer_token(request);
  if (!token) return fail(error_reply(401, request.has_header("Authorization") ? "invalid token" : "sign in first"));
  // Sessions are tried before API tokens. A session whose user is no longer in the catalogue
  // doesn't count: its token goes on to use_token, whose error text then fills the 401.
  if (auto email = accounts.session_email(*token); email && users.user(*email)) return Actor{*email};
  auto actor = studios.use_token(*token);
  if (!actor) return fail(error_reply(401, actor.error()));
  return std::move(*actor);
}

}  // namespace torvane::catalogue_server
