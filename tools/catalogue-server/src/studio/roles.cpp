#include "torvane/catalogue_server/studio.hpp"

#include <array>

namespace torvane::catalogue_server {
namespace {

constexpr std::array<std::string_view, 4> NAMES{"owner", "admin", "developer", "tester"};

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

}  // namespace torvane::catalogue_server
