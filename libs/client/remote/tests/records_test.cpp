#include "torvane/client/remote/records.hpp"

#include <gtest/gtest.h>

namespace torvane::client {
namespace {

ChannelPointer pointer_with(PlatformBuildMap platforms) {
  ChannelPointer pointer;
  pointer.game = "space-game";
  pointer.version = "1.0";
  pointer.manifest_key = "manifests/own.json";
  pointer.manifest_sha256 = std::string(64, 'a');
  pointer.total_size = 10;
  pointer.platforms = std::move(platforms);
  return pointer;
}

TEST(BuildForPlatform, ListedPlatformsOnlyServeThemselves) {
  const PlatformBuild windows{"manifests/win.json", std::string(64, 'b'), 20};
  auto pointer = pointer_with({{"windows-x86_64", windows}});
  EXPECT_EQ(build_for_platform(pointer, "windows-x86_64"), windows);
  EXPECT_EQ(build_for_platform(pointer, "linux-x86_64"), std::nullopt);
  EXPECT_EQ(build_for_platform(pointer, "Windows-x86_64"), std::nullopt);
}

TEST(BuildForPlatform, NoPlatformsMeansTheOwnBuildServesAny) {
  auto pointer = pointer_with({});
  const PlatformBuild own{"manifests/own.json", std::string(64, 'a'), 10};
  EXPECT_EQ(build_for_platform(pointer, "linux-x86_64"), own);
  EXPECT_EQ(build_for_platform(pointer, "plan9-mips"), own);
}

}  // namespace
}  // namespace torvane::client
