#pragma once
// One library folder of the settings, as the page shows it.

#include <cstdint>
#include <optional>
#include <string>

namespace torvane::backend {

struct LibraryView {
  std::string path;  // as listed in the settings
  bool is_default = false;  // JSON key "default"
  bool available = false;
  std::optional<std::uint64_t> free_bytes;
  std::uint64_t games = 0;

  friend bool operator==(const LibraryView&, const LibraryView&) = default;
};

}  // namespace torvane::backend
