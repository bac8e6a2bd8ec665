#include "torvane/backend/play/launch_candidates.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "torvane/base/text.hpp"
#include "torvane/core/validate.hpp"

namespace torvane::backend {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> LAUNCH_EXTENSIONS = {"sh", "exe", "bat", "x86_64", "command", "appimage"};

// Depth first, in the order the folders list their entries; `depth` is the
// depth of the folder's entries (the root's are 1).
void walk(const fs::path& folder, const std::string& prefix, int depth, std::vector<std::string>& found) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    const fs::file_status status = it->symlink_status(unreadable);
    if (unreadable) continue;
    const std::string name = it->path().filename().string();
    std::string text = prefix + decode_utf8_lossy(name);
    if (fs::is_directory(status)) {
      if (depth < LAUNCH_CANDIDATE_DEPTH) walk(it->path(), text + "/", depth + 1, found);
    } else if (find_launch_candidates(status, name)) {
      found.push_back(std::move(text));
    }
  }
}

}  // namespace

bool find_launch_candidates(const fs::file_status& status, std::string_view name) {
  if (!fs::is_regular_file(status)) return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string extension = core::lowercase_ascii(name.substr(dot + 1));
  return std::find(LAUNCH_EXTENSIONS.begin(), LAUNCH_EXTENSIONS.end(), extension) != LAUNCH_EXTENSIONS.end();
}

bool compare_by_depth_then_bytes(const std::string& a, const std::string& b) {
  const auto depth_a = std::count(a.begin(), a.end(), '/');
  const auto depth_b = std::count(b.begin(), b.end(), '/');
  if (depth_a != depth_b) return depth_a < depth_b;
  return a < b;
}

std::vector<std::string> launch_candidates(const fs::path& dir) {
  std::vector<std::string> found;
  walk(dir, "", 1, found);
  std::stable_sort(found.begin(), found.end(), compare_by_depth_then_bytes);
  if (found.size() > MAX_LAUNCH_CANDIDATES) found.resize(MAX_LAUNCH_CANDIDATES);
  return found;
}

}  // namespace torvane::backend
