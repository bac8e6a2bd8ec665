#pragma once
// The catalogue's records of games, their channels and builds, and users, as
// the catalogue file keeps them (studio.hpp has the studios').

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace torvane::catalogue_server {

struct PlatformBuild {
  std::string manifest_key;
  std::string manifest_sha256;
  std::uint64_t total_size = 0;
  std::string uploaded_by{};  // who committed it: an e-mail, or "token {name}"
};

// One published version of a game. With no platforms, `own` serves every platform.
// A private build is not on the public CDN (a studio's draft until exposed);
// a draft is one that no branch has pointed at yet, served by no route.
struct Build {
  std::string game;
  std::string version;
  std::string published_at;
  bool is_private = false;
  PlatformBuild own;
  std::map<std::string, PlatformBuild> platforms;
  bool draft = false;
};

struct Channel {
  std::string name;
  std::string access = "public";  // passed through to the client as is
  bool restricted = false;        // needs a grant: reached only through the private routes
  bool joinable = false;          // a signed-in user may join it
  std::string version;            // the build it points to; empty before the first publish
  bool is_protected = false;      // only owners and admins of the game's studio move it
};

struct Game {
  std::string slug;
  std::string name;
  std::string visibility = "public";
  std::map<std::string, Channel> channels;
  std::string studio{};  // the studio it belongs to; none: nobody may publish it
  bool is_private() const { return visibility != "public"; }
};

// Whether everyone may play the channel: neither it nor its game is restricted.
inline bool is_public(const Game& game, const Channel& channel) { return !game.is_private() && !channel.restricted; }

struct User {
  std::string email;
  std::string name;
  std::set<std::string> channels;  // "slug/channel" the user was given or joined
  bool platform_admin = false;     // may create studios
};

}  // namespace torvane::catalogue_server
