#pragma once
// The studios behind the games, as the catalogue file keeps them: a game
// belongs to one studio, and each member of a studio has one role there
// (roles.hpp). A studio also holds its invite links, its API tokens and its
// activity log.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "torvane/catalogue_server/roles.hpp"

namespace torvane::catalogue_server {

struct StudioMember {
  StudioMember(StudioRole role = StudioRole::Tester, std::string joined_at = {})  // NOLINT: a role is a member
      : role(role), joined_at(std::move(joined_at)) {}
  StudioRole role;
  std::string joined_at;
};

struct StudioInvite {
  std::uint64_t id = 0;
  StudioRole role = StudioRole::Developer;
  std::uint64_t uses = 0;
  std::uint64_t max_uses = 0;  // 0: no limit
  std::string expires_at;      // empty: never
  std::string created_by;
  std::string code_sha256;     // the link's secret is kept only as its hash
};

struct StudioToken {
  std::uint64_t id = 0;
  std::string name;
  std::vector<StudioPermission> permissions;  // as given
  std::vector<std::string> games;             // empty: every game of the studio, new ones too
  std::string created_at;
  std::string last_used_at;  // empty: never
  std::string expires_at;    // empty: never
  std::string value_sha256;  // the token itself is kept only as its hash
};

struct AuditEntry {
  std::string created_at;
  std::string user;   // who acted, when a person did
  std::string token;  // the name of the token that acted, when one did
  std::string action;
  std::string target;
};

struct Studio {
  std::string slug;
  std::string name;
  std::map<std::string, StudioMember> members;  // by e-mail address
  std::vector<StudioInvite> invites{};
  std::vector<StudioToken> tokens{};
  std::vector<AuditEntry> audit{};  // oldest first
  std::uint64_t next_id = 1;        // of invites and tokens
  std::string created_at{};
};

// Who sends a request: a signed-in user, or an API token of one studio.
struct Actor {
  std::string user;  // e-mail; empty for a token
  std::string token_studio{};
  std::uint64_t token_id = 0;
  std::string token_name{};
  bool is_token() const { return !token_studio.empty(); }
};

// Why a studio request was not carried out; the server turns the kind into
// its status.
struct StudioRefusal {
  enum class Kind { Invalid, Forbidden, NotFound, Conflict, Gone, NeedsExpose, Unsaved };
  Kind kind = Kind::Invalid;
  std::string message;
  // NeedsExpose: the (game, version) pairs to copy to the public CDN first.
  std::vector<std::pair<std::string, std::string>> expose{};
};

}  // namespace torvane::catalogue_server
