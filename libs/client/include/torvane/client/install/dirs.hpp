#pragma once
// The layout of a library folder, in one place: its library.json, and per
// game the install folder, the downloading folder (chunk cache, staging
// folder, staged.json) and the state folder (install.json, manifest.json,
// lock, running.json). Nothing else joins these names. Also how manifest
// paths become file-system paths.

#include <filesystem>
#include <string_view>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"

namespace torvane::client {

// The three folders of one game in one library, and the files in them.
struct GameDirs {
  std::filesystem::path install;      // <root>/games/<slug>: the game's files
  std::filesystem::path downloading;  // <root>/downloading/<slug>
  std::filesystem::path state;        // <root>/state/<slug>

  std::filesystem::path chunk_cache() const;   // downloading/chunks: verified chunks by hash
  std::filesystem::path staging() const;       // downloading/staging: rebuilt files before they move in
  std::filesystem::path staged_json() const;   // downloading/staged.json
  std::filesystem::path install_json() const;  // state/install.json
  std::filesystem::path manifest_json() const; // state/manifest.json
  std::filesystem::path lock_file() const;     // state/lock
  std::filesystem::path running_json() const;  // state/running.json

  friend bool operator==(const GameDirs&, const GameDirs&) = default;
};

// A slug names folders, so it must pass the manifest slug rule first
// (Integrity "invalid game slug {}" otherwise). Touches no file.
Result<GameDirs, ClientError> game_dirs(const std::filesystem::path& root, std::string_view slug);

// <root>/library.json: the library's own record.
std::filesystem::path library_json(const std::filesystem::path& root);
// <root>/state: one state folder per installed game, named by its slug.
std::filesystem::path state_root(const std::filesystem::path& root);

// `name` appended as one more component.
std::filesystem::path join_path(const std::filesystem::path& folder, std::string_view name);
// Each "/"-separated piece of a manifest path appended in turn.
std::filesystem::path join_manifest_path(const std::filesystem::path& folder, std::string_view manifest_path);

}  // namespace torvane::client
