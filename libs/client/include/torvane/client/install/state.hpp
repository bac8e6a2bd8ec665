#pragma once
// The game state files: install.json (which game a state folder belongs to),
// manifest.json (the installed build) and staged.json (an update rebuilt in
// the staging folder, waiting to be applied). A missing file reads as none.
//
// A state file is damaged when it is there but is not JSON of its record
// (cut short, empty, anything else): its read fails with Json, where a
// failure to read the file at all stays the Io error it is. One rule for a
// damaged file, whoever meets it: it counts as absent, so that the engine's
// own commands can bring the game back. The job that holds the game's lock
// also sets it aside, renamed "{name}.broken" beside it, where it stays for
// whoever wants to look at it (a damaged staged.json takes its staging folder
// with it, since nothing tells any more what those files are). A reader
// without the lock leaves it in place for that job. The plain readers report
// the damage, for the readers that must tell it apart.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/files.hpp"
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
// The manifest is not validated here.
Result<std::optional<core::Manifest>, ClientError> load_manifest_json(const GameDirs& dirs);
Result<std::optional<StagedUpdate>, ClientError> read_staged_update(const GameDirs& dirs);

// The same reads by the holder of the game's lock: a damaged file is set
// aside and reads as none.
Result<std::optional<InstallState>, ClientError> read_install_state(const GameDirs& dirs, const InstallLock& held);
Result<std::optional<core::Manifest>, ClientError> load_manifest_json(const GameDirs& dirs, const InstallLock& held);
Result<std::optional<StagedUpdate>, ClientError> read_staged_update(const GameDirs& dirs, const InstallLock& held);

// A read without the lock: a damaged file counts as none and stays.
template <class T>
Result<std::optional<T>, ClientError> damaged_as_absent(Result<std::optional<T>, ClientError> read) {
  if (!read && read.error().template is<ClientError::Json>()) return std::optional<T>();
  return read;
}

// Keeps the stored name and platform where none is given. Refuses a state
// folder that holds another game's record ("{} already holds {}") before
// writing; the state folder is made when missing. Without the game's lock a
// damaged record refuses the write as well; its holder sets it aside and
// writes a new one.
Result<void, ClientError> write_install_state(const GameDirs& dirs, const std::string& game,
                                              const std::string& channel, std::optional<std::string> name,
                                              std::optional<std::string> platform);
Result<void, ClientError> write_install_state(const GameDirs& dirs, const std::string& game,
                                              const std::string& channel, std::optional<std::string> name,
                                              std::optional<std::string> platform, const InstallLock& held);

// By `game`, byte order, stable.
void sort_install_states(std::vector<InstallState>& states);

}  // namespace torvane::client
