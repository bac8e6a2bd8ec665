#include "torvane/sys/space.hpp"

#include <limits>
#include <mutex>
#include <sys/statvfs.h>

#include "status.hpp"

namespace torvane::sys {

namespace {

std::mutex g_reading_mutex;
SpaceReading g_reading;

std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

SysResult<VolumeSpace> ask_system(const std::filesystem::path& path) {
  struct statvfs vfs {};
  if (detail::retry_eintr([&] { return ::statvfs(path.c_str(), &vfs); }) != 0) {
    return fail(SysError::from_errno("statvfs", path));
  }
  std::uint64_t block = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  return VolumeSpace{times(vfs.f_bfree, block), times(vfs.f_bavail, block), times(vfs.f_blocks, block), block};
}

}  // namespace

SysResult<VolumeSpace> free_space(const std::filesystem::path& path) {
  SpaceReading reading;
  {
    std::lock_guard guard(g_reading_mutex);
    reading = g_reading;
  }
  if (reading) return reading(path);
  return ask_system(path);
}

ScopedSpaceReading::ScopedSpaceReading(SpaceReading reading) {
  std::lock_guard guard(g_reading_mutex);
  previous_ = std::exchange(g_reading, std::move(reading));
}

ScopedSpaceReading::~ScopedSpaceReading() {
  std::lock_guard guard(g_reading_mutex);
  g_reading = std::move(previous_);
}

}  // namespace torvane::sys
