#pragma once
// The roles of a studio's members and what each allows them to do with the
// studio's games, and the permissions an API token is given instead.

#include <optional>
#include <string_view>

namespace torvane::catalogue_server {

enum class StudioRole { Owner, Admin, Developer, Tester };

enum class StudioPermission {
  GamePlay,          // every game and branch
  BuildUpload,       // chunks and build commits
  GamePublish,       // moving branches to versions, exposing versions
  ChannelProtected,  // the same for protected branches, and setting protection
  GameManage,        // creating games, visibility, branch access
  TokensManage,
  MembersManage,     // roles, removing members, invite links, the activity log
  StudioManage,
};

// "owner", "admin", "developer", "tester".
std::string_view role_name(StudioRole role);
std::optional<StudioRole> role_from_name(std::string_view name);
bool role_allows(StudioRole role, StudioPermission permission);
// Whether a member of `assigner` may give `role` to others (or take it away).
bool may_assign(StudioRole assigner, StudioRole role);

// "game.play", "build.upload", ...
std::string_view permission_name(StudioPermission permission);
std::optional<StudioPermission> permission_from_name(std::string_view name);
// The permissions an API token may be given, in the order they are listed.
bool is_token_permission(StudioPermission permission);

}  // namespace torvane::catalogue_server
