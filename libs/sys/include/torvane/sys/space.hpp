#pragma once
// Free space of the volume that holds a path (statvfs). Tests replace the
// reading with one of their own through ScopedSpaceReading.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "torvane/sys/error.hpp"

namespace torvane::sys {

struct VolumeSpace {
  std::uint64_t free = 0;          // free bytes, all users (f_bfree)
  std::uint64_t available = 0;     // free bytes the calling user may use (f_bavail): what callers use
  std::uint64_t total = 0;         // size of the volume, saturating
  std::uint64_t cluster_size = 0;  // the fundamental block size (f_frsize)

  friend bool operator==(const VolumeSpace&, const VolumeSpace&) = default;
};

SysResult<VolumeSpace> free_space(const std::filesystem::path& path);

using SpaceReading = std::function<SysResult<VolumeSpace>(const std::filesystem::path&)>;

// While alive, free_space answers with `reading` instead of asking the
// system; the reading that was in place before comes back when it ends.
class ScopedSpaceReading {
 public:
  explicit ScopedSpaceReading(SpaceReading reading);
  ~ScopedSpaceReading();
  ScopedSpaceReading(const ScopedSpaceReading&) = delete;
  ScopedSpaceReading& operator=(const ScopedSpaceReading&) = delete;

 private:
  SpaceReading previous_;
};

}  // namespace torvane::sys
