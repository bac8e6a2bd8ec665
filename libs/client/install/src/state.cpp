#include "torvane/client/install/state.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "state_file.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/json/record.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client {

constexpr auto json_record(json::Tag<InstallState>) {
  return json::record<InstallState>("InstallState",  //
                                    json::required("game", &InstallState::game),
                                    json::required("channel", &InstallState::channel),
                                    json::optional("name", &InstallState::name, json::WhenNone::LeaveOut),
                                    json::optional("platform", &InstallState::platform, json::WhenNone::LeaveOut));
}

constexpr auto json_record(json::Tag<StagedUpdate>) {
  return json::record<StagedUpdate>("StagedUpdate",  //
                                    json::required("manifest", &StagedUpdate::manifest),
                                    json::required("build", &StagedUpdate::build),
                                    json::required("chmod", &StagedUpdate::chmod),
                                    json::required("remove", &StagedUpdate::remove));
}

namespace {

// "{name}.broken" beside the file.
std::filesystem::path broken_sibling(const std::filesystem::path& file) {
  std::filesystem::path sibling = file;
  return sibling.replace_filename(file.filename().string() + ".broken");
}

// The lock holder's half of the rule: a damaged file goes aside and reads as none.
template <class T>
Result<std::optional<T>, ClientError> set_aside_if_damaged(Result<std::optional<T>, ClientError> read,
                                                           const std::filesystem::path& file) {
  if (read || !read.error().template is<ClientError::Json>()) return read;
  TORVANE_TRY_VOID(sys::rename_replace(file, broken_sibling(file)));
  return std::optional<T>();
}

Result<void, ClientError> write_merged(const GameDirs& dirs, const std::optional<InstallState>& stored,
                                       InstallState next) {
  if (stored && stored->game != next.game) {
    return fail(ClientError::integrity(fmt::format("{} already holds {}", dirs.state.string(), stored->game)));
  }
  TORVANE_TRY_VOID(sys::create_folders(dirs.state));
  if (!next.name && stored) next.name = stored->name;
  if (!next.platform && stored) next.platform = stored->platform;
  return write_atomic(dirs.install_json(), install_state_json(next));
}

}  // namespace

std::string install_state_json(const InstallState& state) { return json::to_json(state, json::Style::Indented); }

std::string staged_update_json(const StagedUpdate& staged) { return json::to_json(staged); }

Result<std::optional<InstallState>, ClientError> read_install_state(const GameDirs& dirs) {
  return detail::read_record_file<InstallState>(dirs.install_json(),
                                                [](std::string_view doc) { return json::parse<InstallState>(doc); });
}

Result<std::optional<core::Manifest>, ClientError> load_manifest_json(const GameDirs& dirs) {
  return detail::read_record_file<core::Manifest>(dirs.manifest_json(), core::parse_manifest_document);
}

Result<std::optional<StagedUpdate>, ClientError> read_staged_update(const GameDirs& dirs) {
  return detail::read_record_file<StagedUpdate>(dirs.staged_json(),
                                                [](std::string_view doc) { return json::parse<StagedUpdate>(doc); });
}

Result<std::optional<InstallState>, ClientError> read_install_state(const GameDirs& dirs, const InstallLock&) {
  return set_aside_if_damaged(read_install_state(dirs), dirs.install_json());
}

Result<std::optional<core::Manifest>, ClientError> load_manifest_json(const GameDirs& dirs, const InstallLock&) {
  return set_aside_if_damaged(load_manifest_json(dirs), dirs.manifest_json());
}

Result<std::optional<StagedUpdate>, ClientError> read_staged_update(const GameDirs& dirs, const InstallLock&) {
  auto staged = read_staged_update(dirs);
  if (staged || !staged.error().is<ClientError::Json>()) return staged;
  TORVANE_TRY(std::optional<StagedUpdate> none, set_aside_if_damaged(std::move(staged), dirs.staged_json()));
  TORVANE_TRY_VOID(remove_path(dirs.staging()));
  return none;
}

Result<void, ClientError> write_install_state(const GameDirs& dirs, const std::string& game,
                                              const std::string& channel, std::optional<std::string> name,
                                              std::optional<std::string> platform) {
  TORVANE_TRY(const std::optional<InstallState> stored, read_install_state(dirs));
  return write_merged(dirs, stored, InstallState{game, channel, std::move(name), std::move(platform)});
}

Result<void, ClientError> write_install_state(const GameDirs& dirs, const std::string& game,
                                              const std::string& channel, std::optional<std::string> name,
                                              std::optional<std::string> platform, const InstallLock& held) {
  TORVANE_TRY(const std::optional<InstallState> stored, read_install_state(dirs, held));
  return write_merged(dirs, stored, InstallState{game, channel, std::move(name), std::move(platform)});
}

void sort_install_states(std::vector<InstallState>& states) {
  std::stable_sort(states.begin(), states.end(),
                   [](const InstallState& a, const InstallState& b) { return a.game < b.game; });
}

}  // namespace torvane::client
