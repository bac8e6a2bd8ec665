#pragma once
// One request as the route handlers see it, and the route it matched. Each
// concern matches its own routes to handlers over its own parts; the route
// table (server/) asks each in turn.

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answers/reply.hpp"
#include "answers/target.hpp"
#include "torvane/catalogue_server/route.hpp"

namespace torvane::catalogue_server {

// `args` are the route's variable segments.
struct Call {
  const httplib::Request& request;
  const Target& target;
  std::vector<std::string> args;
  std::string_view body;
};

// A route is matched also when the method is not its own, so that the
// server answers 405 rather than 404.
struct RouteMatch {
  Route route;
  const char* method;
  std::vector<std::string> args;
  std::function<Reply(const Call&)> handler;
};

// The match of a handler that works on a concern's `parts`.
template <class Parts>
RouteMatch route_to(Parts& parts, Route route, Reply (*handler)(Parts&, const Call&), const char* method,
                    std::vector<std::string> args = {}) {
  return RouteMatch{route, method, std::move(args),
                    [&parts, handler](const Call& call) { return handler(parts, call); }};
}

// The token of the request's Authorization header ("Bearer ..."), or none.
std::optional<std::string> bearer_token(const httplib::Request& request);

// Where the user's browser reaches this server: the host the client asked,
// which works also when the server listens on more than loopback, else
// `fallback`.
std::string public_base(const httplib::Request& request, std::string_view fallback);

}  // namespace torvane::catalogue_server
