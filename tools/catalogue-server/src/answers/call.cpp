/*
 * Reads two request headers for the route handlers: the bearer token, and the host from which
 * links back to this server are built.
 */
#include "answers/call.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace torvane::catalogue_server {

std::optional<std::string> bearer_token(const httplib::Request& request) {
  auto value = request.get_header_value("Authorization");
  constexpr std::string_view SCHEME = "Bearer ";
  // The scheme matches in any case, so "bearer abc" gives abc; the scheme alone gives none, not an
  // empty token.
  if (value.size() <= SCHEME.size() || strncasecmp(value.c_str(), SCHEME.data(), SCHEME.size()) != 0) {
    return std::nullopt;
  }
  return value.substr(SCHEME.size());
}

std::string public_base(const httplib::Request& request, std::string_view fallback) {
  auto host = request.get_header_value("Host");
  // The host becomes part of a link, so any other character, such as / or @, brings the fallback.
  bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '-' || c == '[' || c == ']';
  });
  return plain ? "http://" + host : std::string(fallback);
}

}  // namespace torvane::catalogue_server
