#pragma once
// The game state files: install.json (which game a state folder belongs to),
// manifest.json (the installed build) and staged.json (an update rebuilt in
// the staging folder, waiting to be applied). A missing file reads as none.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/core/manifest.hpp"

namespace torvane::client {

struct InstallState {
  std::string game;
  std::string channel;
  std::optional<std::string> name;
  std::optional<std::string> platform;

  friend bool operator==(const InstallState&, const InstallState&) = default;
};

struct StagedUpdate {
  core::Manifest manifest;          // the whole build being installed
  std::vector<std::string> build;   // rebuilt into the staging folder, plan order
  std::vector<std::string> chmod;   // only the executable flag changes
  std::vector<std::string> remove;  // installed paths the build no longer has
};

// The two-space indented form, absent fields left out, no final line feed.
std::string install_state_json(const InstallState& state);
// The compact form: manifest, build, chmod, remove, every list always written.
std::string staged_update_json(const StagedUpdate& staged);

Result<std::optional<InstallState>, ClientError> read_install_state(const GameDirs& dirs);

// Keeps the stored name and platform where none is given. Refuses a state
// folder that holds another game's record ("{} already holds {}") before
// writing; the state folder is made when missing.
Result<void, ClientError> write_install_state(const GameDirs& dirs, const std::string& game,
                                              const std::string& channel, std::optional<std::string> name,
                                              std::optional<std::string> platform);

// Not validated here.
Result<std::optional<core::Manifest>, ClientError> load_manifest_json(const GameDirs& dirs);
Result<std::optional<StagedUpdate>, ClientError> read_staged_update(const GameDirs& dirs);

// By `game`, byte order, stable.
void sort_install_states(std::vector<InstallState>& states);

}  // namespace torvane::client
