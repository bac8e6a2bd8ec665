#pragma once
// The content-defined cut rule (FastCDC 2020, normalisation level 1): where
// the next chunk ends depends only on the bytes, so an unchanged region of a
// file gives the same chunks in every build.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace torvane::core {

// The chunker's size parameters, in bytes.
struct ChunkSizes {
  std::uint32_t min_size = 0;  // no chunk but a file's last is shorter; 64 to 1 MiB
  std::uint32_t avg_size = 0;  // the target size; 256 to 4 MiB
  std::uint32_t max_size = 0;  // no chunk is longer; 1 KiB to 16 MiB
};

// What the studio publisher cuts with.
inline constexpr ChunkSizes PUBLISH_CHUNK_SIZES{262'144, 1'048'576, 4'194'304};

extern const std::array<std::uint64_t, 256> GEAR;
extern const std::array<std::uint64_t, 256> GEAR_LS;  // GEAR shifted left by one bit
extern const std::array<std::uint64_t, 26> MASKS;     // entry n has n bits set

class FastCdc {
 public:
  // Size parameters outside their bounds are a broken invariant.
  explicit FastCdc(const ChunkSizes& sizes);

  // The length of the chunk that begins `rest`; `rest` is not empty.
  std::size_t next_cut(std::span<const std::byte> rest) const;

  // The lengths of all chunks of `data`, in order.
  std::vector<std::size_t> cut_all(std::span<const std::byte> data) const;

 private:
  std::size_t min_size_;
  std::size_t avg_size_;
  std::size_t max_size_;
  std::uint64_t mask_s_;
  std::uint64_t mask_l_;
  std::uint64_t mask_s_ls_;
  std::uint64_t mask_l_ls_;
};

}  // namespace torvane::core
