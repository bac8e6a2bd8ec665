#pragma once
// The fixed layout of a game inside a library folder, and how manifest paths
// become file-system paths.

#include <filesystem>
#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"

namespace torvane::client {

// The three folders of one game in one library.
struct GameDirs {
  std::filesystem::path install;      // <root>/games/<slug>: the game's files
  std::filesystem::path downloading;  // <root>/downloading/<slug>: chunk cache, staging, staged.json
  std::filesystem::path state;        // <root>/state/<slug>: install.json, manifest.json, lock

  friend bool operator==(const GameDirs&, const GameDirs&) = default;
};

// A slug names folders, so it must pass the manifest slug rule first
// (Integrity "invalid game slug {}" otherwise). Touches no file.
Result<GameDirs, ClientError> game_dirs(const std::filesystem::path& root, std::string_view slug);

// `name` appended as one more component.
std::filesystem::path join_path(const std::filesystem::path& folder, std::string_view name);
// Each "/"-separated piece of a manifest path appended in turn.
std::filesystem::path join_manifest_path(const std::filesystem::path& folder, std::string_view manifest_path);
std::filesystem::path manifest_json_path(const std::filesystem::path& state_folder);

}  // namespace torvane::client
