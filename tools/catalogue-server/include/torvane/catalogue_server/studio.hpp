#pragma once
// The studios behind the games: a game belongs to one studio, and each
// member of a studio has one role there, which decides what the member may
// do with the studio's games.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace torvane::catalogue_server {

enum class StudioRole { Owner, Admin, Developer, Tester };

enum class StudioPermission {
  GamePlay,          // every game and branch
  BuildUpload,       // chunks and build commits
  GamePublish,       // moving branches to versions, exposing versions
  ChannelProtected,  // the same for protected branches
  GameManage,
  TokensManage,
  MembersManage,
  StudioManage,
};

// "owner", "admin", "developer", "tester".
std::string_view role_name(StudioRole role);
std::optional<StudioRole> role_from_name(std::string_view name);
bool role_allows(StudioRole role, StudioPermission permission);

struct Studio {
  std::string slug;
  std::string name;
  std::map<std::string, StudioRole> members;  // by e-mail address
};

}  // namespace torvane::catalogue_server
