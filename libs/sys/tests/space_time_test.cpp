#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "torvane/testkit/temp_folder.hpp"
#include "torvane/sys/space.hpp"
#include "torvane/sys/time.hpp"

namespace torvane::sys {
namespace {

TEST(FreeSpace, ReadsTheVolume) {
  testkit::TempFolder dir;
  auto space = free_space(dir.path());
  ASSERT_TRUE(space) << space.error().describe();
  EXPECT_GT(space->cluster_size, 0u);
  EXPECT_LE(space->available, space->free);
  EXPECT_LE(space->free, space->total);
  EXPECT_GT(space->total, 0u);
  EXPECT_TRUE(free_space(dir / "missing").error().not_found());
}

TEST(FreeSpace, ScopedReadingReplacesAndRestores) {
  testkit::TempFolder dir;
  VolumeSpace fake{100, 50, 1000, 4096};
  {
    ScopedSpaceReading outer([&](const std::filesystem::path&) -> SysResult<VolumeSpace> { return fake; });
    EXPECT_EQ(*free_space(dir / "anything"), fake);
    {
      ScopedSpaceReading inner([](const std::filesystem::path& p) -> SysResult<VolumeSpace> {
        return fail(SysError::from_errc(std::errc::io_error, "statvfs", p));
      });
      EXPECT_EQ(free_space(dir.path()).error().code(), std::errc::io_error);
    }
    EXPECT_EQ(*free_space(dir.path()), fake);
  }
  EXPECT_NE(free_space(dir.path())->total, 1000u);
}

TEST(Clock, ReadsTheSystemTime) {
  using namespace std::chrono;
  auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::uint64_t nanos = unix_time_nanos();
  std::uint64_t millis = unix_time_millis();
  auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(nanos / 1'000'000, static_cast<std::uint64_t>(before));
  EXPECT_LE(nanos / 1'000'000, millis);
  EXPECT_LE(millis, static_cast<std::uint64_t>(after));
  EXPECT_EQ(process_id(), static_cast<std::uint32_t>(::getpid()));
}

}  // namespace
}  // namespace torvane::sys
