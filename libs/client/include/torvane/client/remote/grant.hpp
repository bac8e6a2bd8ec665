#pragma once
// The signed-in user's download grant. Its token is one or more parts joined
// by "."; the first is the unpadded base64url of a JSON payload naming the
// games and channels it covers and its expiry. The rest is the server's
// business; the whole token goes back in the "x-torvane-grant" header.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace torvane::client {

// Channel name to a text the launcher carries along but never reads.
using GrantChannels = std::map<std::string, std::string, std::less<>>;
using GrantGames = std::map<std::string, GrantChannels, std::less<>>;

struct Grant {
  std::string token;       // exactly as the server gave it, all parts
  GrantGames games;        // exactly the channels covered
  std::uint64_t exp = 0;   // Unix seconds; nothing here compares it with the clock

  bool covers(std::string_view slug, std::string_view channel) const;

  friend bool operator==(const Grant&, const Grant&) = default;
};

// The grant a token holds, or none when any part of it does not read:
// unreadable tokens are not errors, they simply grant nothing.
std::optional<Grant> read_grant_token(std::string_view token);

}  // namespace torvane::client
