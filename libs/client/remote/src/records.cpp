#include "torvane/client/remote/records.hpp"

namespace torvane::client {

std::string default_access() { return "public"; }

std::optional<PlatformBuild> build_for_platform(const ChannelPointer& pointer, std::string_view platform) {
  if (pointer.platforms.empty()) {
    return PlatformBuild{pointer.manifest_key, pointer.manifest_sha256, pointer.total_size};
  }
  auto found = pointer.platforms.find(platform);
  if (found == pointer.platforms.end()) return std::nullopt;
  return found->second;
}

}  // namespace torvane::client
