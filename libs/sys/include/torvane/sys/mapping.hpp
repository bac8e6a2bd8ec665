#pragma once
// Read-only memory mappings of whole files with shared ownership: copies of a
// Mapping share one mapping, and the last one dropped unmaps it. The file
// itself is closed once it is mapped. An empty file maps to an empty view
// without a mapping.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "torvane/base/bytes.hpp"
#include "torvane/sys/error.hpp"
#include "torvane/sys/file.hpp"

namespace torvane::sys {

// How the bytes will be read. Sequential suits a single pass from start to
// end (verifying): the system reads ahead further and may drop pages once
// read, so it is wrong for a view whose slices are read again later.
enum class MapAccess { Normal, Sequential };

class Mapping {
 public:
  // Opens, maps and closes. The failed step is the error's operation:
  // "open", "stat" (reading the length) or "mmap".
  static SysResult<Mapping> map_file(const std::filesystem::path& path, MapAccess access = MapAccess::Normal);
  // Maps an open file; the file may be closed afterwards.
  static SysResult<Mapping> map(const File& file, MapAccess access = MapAccess::Normal);

  Mapping() = default;  // the empty view

  const std::byte* data() const { return region_ ? region_->data : nullptr; }
  std::size_t size() const { return region_ ? region_->size : 0; }
  bool empty() const { return size() == 0; }
  std::span<const std::byte> bytes() const { return {data(), size()}; }
  std::string_view text() const { return as_text(bytes()); }
  // How many Mappings share this mapping (0 for the empty view).
  long use_count() const { return region_.use_count(); }

 private:
  struct Region {
    const std::byte* data;
    std::size_t size;
    Region(const std::byte* d, std::size_t s) : data(d), size(s) {}
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    ~Region();
  };
  explicit Mapping(std::shared_ptr<const Region> region) : region_(std::move(region)) {}
  std::shared_ptr<const Region> region_;
};

}  // namespace torvane::sys
