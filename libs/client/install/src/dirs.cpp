#include "torvane/client/install/dirs.hpp"

#include <fmt/format.h>

#include "torvane/core/validate.hpp"

namespace torvane::client {

Result<GameDirs, ClientError> game_dirs(const std::filesystem::path& root, std::string_view slug) {
  if (!core::is_valid_slug(slug)) return fail(ClientError::integrity(fmt::format("invalid game slug {}", slug)));
  return GameDirs{
      .install = root / "games" / slug,
      .downloading = root / "downloading" / slug,
      .state = root / "state" / slug,
  };
}

std::filesystem::path join_path(const std::filesystem::path& folder, std::string_view name) { return folder / name; }

std::filesystem::path join_manifest_path(const std::filesystem::path& folder, std::string_view manifest_path) {
  std::filesystem::path joined = folder;
  while (true) {
    const auto slash = manifest_path.find('/');
    joined /= manifest_path.substr(0, slash);
    if (slash == std::string_view::npos) return joined;
    manifest_path.remove_prefix(slash + 1);
  }
}

std::filesystem::path manifest_json_path(const std::filesystem::path& state_folder) {
  return join_path(state_folder, "manifest.json");
}

}  // namespace torvane::client
