#pragma once
// The paths of a manifest's files as a set under ASCII case folding, held as
// indices into the list rather than as folded copies: for a million files,
// copies would cost about half the document's size again, on top of the
// records.

#include <cstdint>
#include <string_view>
#include <vector>

#include "torvane/core/manifest.hpp"

namespace torvane::core {

class FoldedPathSet {
 public:
  // Room for every file of `files`, none of them in yet. The list must
  // outlive the set and keep its paths meanwhile.
  explicit FoldedPathSet(const std::vector<FileEntry>& files);

  // Adds the path of files[index]; false when a path equal to it after
  // folding is in already. Inserting the files in their order is fastest:
  // each insert has the slot of a file further on fetched into the cache
  // meanwhile (the slots span megabytes).
  bool insert(std::size_t index);
  bool contains(std::string_view path) const;

 private:
  // The slot that holds a path equal to `path` after folding, else the
  // empty slot where it would go.
  std::size_t find_slot(std::string_view path, std::uint64_t hash) const;

  const std::vector<FileEntry>& files_;
  // 0 for an empty slot; else the top bits of the path's hash above the
  // file's index + 1.
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
};

}  // namespace torvane::core
