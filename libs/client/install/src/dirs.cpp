#include "torvane/client/install/dirs.hpp"

#include <fmt/format.h>

#include "torvane/core/validate.hpp"

namespace torvane::client {

Result<GameDirs, ClientError> game_dirs(const std::filesystem::path& root, std::string_view slug) {
  if (!core::is_valid_slug(slug)) return fail(ClientError::integrity(fmt::format("invalid game slug {}", slug)));
  return GameDirs{
      .install = join_path(join_path(root, "games"), slug),
      .downloading = join_path(join_path(root, "downloading"), slug),
      .state = join_path(state_root(root), slug),
  };
}

std::filesystem::path GameDirs::chunk_cache() const { return join_path(downloading, "chunks"); }
std::filesystem::path GameDirs::staging() const { return join_path(downloading, "staging"); }
std::filesystem::path GameDirs::staged_json() const { return join_path(downloading, "staged.json"); }
std::filesystem::path GameDirs::install_json() const { return join_path(state, "install.json"); }
std::filesystem::path GameDirs::manifest_json() const { return join_path(state, "manifest.json"); }
std::filesystem::path GameDirs::lock_file() const { return join_path(state, "lock"); }
std::filesystem::path GameDirs::running_json() const { return join_path(state, "running.json"); }

std::filesystem::path library_json(const std::filesystem::path& root) { return join_path(root, "library.json"); }

std::filesystem::path state_root(const std::filesystem::path& root) { return join_path(root, "state"); }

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

}  // namespace torvane::client
