#include "folded_path_set.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace torvane::core {
namespace {

// A list of FileEntry records long enough to need more bits would not fit
// in memory.
constexpr unsigned INDEX_BITS = 40;
constexpr std::uint64_t INDEX_MASK = (std::uint64_t{1} << INDEX_BITS) - 1;

// How many files ahead an insert fetches a slot.
constexpr std::size_t FETCH_AHEAD = 16;

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// "A" to "Z" folded to lower case in each of the eight bytes, every other
// byte kept: lowercase_ascii, a word at a time.
std::uint64_t fold_word(std::uint64_t w) {
  const std::uint64_t low7 = w & ~HIGHS;
  const std::uint64_t at_least_a = low7 + ONES * (0x80 - 'A');
  const std::uint64_t above_z = low7 + ONES * (0x80 - 'Z' - 1);
  const std::uint64_t upper = (at_least_a ^ above_z) & ~w & HIGHS;
  return w ^ (upper >> 2);
}

// The folded word at `offset`, the bytes past the text's end as zeros.
std::uint64_t folded_word_at(std::string_view text, std::size_t offset) {
  std::uint64_t w = 0;
  std::memcpy(&w, text.data() + offset, std::min<std::size_t>(8, text.size() - offset));
  return fold_word(w);
}

std::uint64_t folded_hash(std::string_view text) {
  std::uint64_t h = text.size() * 0x9E3779B97F4A7C15ULL;
  for (std::size_t offset = 0; offset < text.size(); offset += 8) {
    h = std::rotl((h ^ folded_word_at(text, offset)) * 0xFF51AFD7ED558CCDULL, 29);
  }
  // Every bit of the words reaches both the slot's bits and the tag's.
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return h;
}

bool equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t offset = 0; offset < a.size(); offset += 8) {
    if (folded_word_at(a, offset) != folded_word_at(b, offset)) return false;
  }
  return true;
}

std::uint64_t tag_of(std::uint64_t hash) { return hash & ~INDEX_MASK; }

}  // namespace

FoldedPathSet::FoldedPathSet(const std::vector<FileEntry>& files)
    : files_(files),
      // At most half full, so that a look-up meets few other paths.
      slots_(std::bit_ceil(std::max<std::size_t>(16, files.size() * 2))),
      mask_(slots_.size() - 1) {}

std::size_t FoldedPathSet::find_slot(std::string_view path, std::uint64_t hash) const {
  for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
    const std::uint64_t held = slots_[slot];
    if (held == 0) return slot;
    if (tag_of(held) == tag_of(hash) && equal_folded(files_[(held & INDEX_MASK) - 1].path, path)) return slot;
  }
}

bool FoldedPathSet::insert(std::size_t index) {
  if (index + FETCH_AHEAD < files_.size()) {
    __builtin_prefetch(&slots_[folded_hash(files_[index + FETCH_AHEAD].path) & mask_]);
  }
  const std::string_view path = files_[index].path;
  const std::uint64_t hash = folded_hash(path);
  const std::size_t slot = find_slot(path, hash);
  if (slots_[slot] != 0) return false;
  slots_[slot] = tag_of(hash) | (index + 1);
  return true;
}

bool FoldedPathSet::contains(std::string_view path) const {
  return slots_[find_slot(path, folded_hash(path))] != 0;
}

}  // namespace torvane::core
