#include "hash_read.hpp"

#include <algorithm>

namespace torvane::client::detail {

Result<bool, ClientError> hash_file_range(const sys::File& file, std::uint64_t offset, std::uint64_t size,
                                          std::span<std::byte> room, core::ContentHasher& hasher) {
  for (const std::uint64_t end = offset + size; offset < end;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, room.size()));
    TORVANE_TRY(const std::size_t read, file.read_at(offset, room.first(want)));
    hasher.update(room.first(read));
    if (read != want) return false;
    offset += read;
  }
  return true;
}

}  // namespace torvane::client::detail
