#include "torvane/catalogue_server/roles.hpp"

#include <array>

namespace torvane::catalogue_server {
namespace {

constexpr std::array<std::string_view, 4> NAMES{"owner", "admin", "developer", "tester"};
constexpr std::array<std::string_view, 8> PERMISSIONS{"game.play",         "build.upload", "game.publish",
                                                      "channel.protected", "game.manage",  "tokens.manage",
                                                      "members.manage",    "studio.manage"};

}  // namespace

std::string_view role_name(StudioRole role) { return NAMES[static_cast<std::size_t>(role)]; }

std::optional<StudioRole> role_from_name(std::string_view name) {
  for (std::size_t i = 0; i < NAMES.size(); ++i) {
    if (NAMES[i] == name) return static_cast<StudioRole>(i);
  }
  return std::nullopt;
}

bool role_allows(StudioRole role, StudioPermission permission) {
  switch (permission) {
    case StudioPermission::GamePlay:
      return true;
    case StudioPermission::BuildUpload:
    case StudioPermission::GamePublish:
      return role != StudioRole::Tester;
    case StudioPermission::ChannelProtected:
    case StudioPermission::GameManage:
    case StudioPermission::TokensManage:
    case StudioPermission::MembersManage:
      return role == StudioRole::Owner || role == StudioRole::Admin;
    case StudioPermission::StudioManage:
      return role == StudioRole::Owner;
  }
  return false;
}

bool may_assign(StudioRole assigner, StudioRole role) {
  if (assigner == StudioRole::Owner) return true;
  return role_allows(assigner, StudioPermission::MembersManage) && role != StudioRole::Owner;
}

std::string_view permission_name(StudioPermission permission) {
  return PERMISSIONS[static_cast<std::size_t>(permission)];
}

std::optional<StudioPermission> permission_from_name(std::string_view name) {
  for (std::size_t i = 0; i < PERMISSIONS.size(); ++i) {
    if (PERMISSIONS[i] == name) return static_cast<StudioPermission>(i);
  }
  return std::nullopt;
}

bool is_token_permission(StudioPermission permission) {
  return permission == StudioPermission::BuildUpload || permission == StudioPermission::GamePublish ||
         permission == StudioPermission::ChannelProtected || permission == StudioPermission::GameManage;
}

}  // namespace torvane::catalogue_server
