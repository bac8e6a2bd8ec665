#include "torvane/core/fastcdc.hpp"

#include <algorithm>
#include <cmath>

#include "torvane/base/panic.hpp"

namespace torvane::core {

namespace {

// A byte as an index into the gear tables.
std::size_t gear_index(std::byte b) { return static_cast<std::size_t>(b); }

void check_bound(std::uint32_t value, std::uint32_t low, std::uint32_t high, const char* below, const char* above) {
  if (value < low) panic(below);
  if (value > high) panic(above);
}

}  // namespace

FastCdc::FastCdc(const ChunkSizes& sizes)
    : min_size_(sizes.min_size), avg_size_(sizes.avg_size), max_size_(sizes.max_size) {
  check_bound(sizes.min_size, 64, 1'048'576, "chunk min_size below 64", "chunk min_size above 1048576");
  check_bound(sizes.avg_size, 256, 4'194'304, "chunk avg_size below 256", "chunk avg_size above 4194304");
  check_bound(sizes.max_size, 1'024, 16'777'216, "chunk max_size below 1024", "chunk max_size above 16777216");
  const auto bits = static_cast<std::size_t>(std::lround(std::log2(static_cast<double>(sizes.avg_size))));
  mask_s_ = MASKS[bits + 1];
  mask_l_ = MASKS[bits - 1];
  mask_s_ls_ = mask_s_ << 1;
  mask_l_ls_ = mask_l_ << 1;
}

// Two bytes per step: the first through the pre-shifted table, so one shift
// of the hash serves both. The bytes before min_size / 2 * 2 are never hashed.
std::size_t FastCdc::next_cut(std::span<const std::byte> rest) const {
  const std::size_t n = rest.size();
  if (n <= min_size_) return n;
  const std::size_t limit = std::min(n, max_size_);
  const std::size_t center = (n < avg_size_ && n <= max_size_) ? n : avg_size_;
  const std::byte* const r = rest.data();
  const std::uint64_t* const gear = GEAR.data();
  const std::uint64_t* const gear_ls = GEAR_LS.data();

  std::uint64_t hash = 0;
  std::size_t i = min_size_ / 2;
  for (const std::size_t end = center / 2; i < end; ++i) {
    const std::size_t a = 2 * i;
    hash = (hash << 2) + gear_ls[gear_index(r[a])];
    if ((hash & mask_s_ls_) == 0) return a;
    hash += gear[gear_index(r[a + 1])];
    if ((hash & mask_s_) == 0) return a + 1;
  }
  for (const std::size_t end = limit / 2; i < end; ++i) {
    const std::size_t a = 2 * i;
    hash = (hash << 2) + gear_ls[gear_index(r[a])];
    if ((hash & mask_l_ls_) == 0) return a;
    hash += gear[gear_index(r[a + 1])];
    if ((hash & mask_l_) == 0) return a + 1;
  }
  return limit;
}

std::vector<std::size_t> FastCdc::cut_all(std::span<const std::byte> data) const {
  std::vector<std::size_t> lengths;
  while (!data.empty()) {
    const std::size_t length = next_cut(data);
    lengths.push_back(length);
    data = data.subspan(length);
  }
  return lengths;
}

}  // namespace torvane::core
