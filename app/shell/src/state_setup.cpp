#include "torvane/shell/state_setup.hpp"

#include <utility>

#include <fmt/format.h>

#include "torvane/backend/account/session_file.hpp"
#include "torvane/backend/account/settings_file.hpp"
#include "torvane/backend/catalogue/refresh.hpp"
#include "torvane/backend/jobs/install_job.hpp"
#include "torvane/backend/jobs/jobs.hpp"
#include "torvane/backend/library/libraries.hpp"
#include "torvane/backend/state/snapshot.hpp"
#include "torvane/client/launcher_version.hpp"
#include "torvane/client/remote/remote_client.hpp"
#include "torvane/runtime/spawn.hpp"
#include "torvane/sys/app_data.hpp"

namespace torvane::shell {

namespace {

Result<std::filesystem::path, SetupError> data_folder() {
  auto folder = sys::app_data_folder();
  if (!folder) return fail(SetupError{SetupError::Kind::Failed, "unknown path"});
  if (auto made = sys::create_private_folder(*folder); !made) {
    return fail(SetupError{SetupError::Kind::Failed, made.error().to_string()});
  }
  return std::move(*folder);
}

// Two launchers on one data folder would adopt and watch the same games and
// write the same files.
Result<sys::FileLock, SetupError> lock_data_folder(const std::filesystem::path& folder) {
  auto lock = sys::lock_file(folder / INSTANCE_LOCK_NAME);
  if (lock) return std::move(*lock);
  if (lock.error().busy()) {
    return fail(SetupError{SetupError::Kind::AlreadyRunning,
                           fmt::format("Torvane is already running with the data folder {}.", folder.string())});
  }
  return fail(SetupError{SetupError::Kind::Failed, lock.error().to_string()});
}

}  // namespace

Result<StartedLauncher, SetupError> start_launcher(LauncherServices services) {
  client::set_launcher_version(services.version);
  TORVANE_TRY(const std::filesystem::path folder, data_folder());
  TORVANE_TRY(sys::FileLock lock, lock_data_folder(folder));

  // Lenient about the user's files: what cannot be read gives the defaults
  // or no session, and neither file is touched.
  backend::LoadedSettings loaded = backend::load_startup_settings(folder);
  backend::LauncherSetup setup;
  setup.io = services.io;
  setup.blocking = services.blocking;
  setup.clock = std::move(services.clock);
  setup.events = std::move(services.events);
  setup.opener = std::move(services.opener);
  setup.job_body = backend::run_install_job;
  setup.after_exit = backend::apply_after_exit_task;
  setup.settings_path = folder / backend::SETTINGS_FILE_NAME;
  setup.session_path = folder / backend::SESSION_FILE_NAME;
  setup.session = backend::load_session_file(setup.session_path, loaded.settings.api_url);
  setup.settings_file_broken = loaded.broken;
  // A blank address is not refused here: the client is built all the same.
  setup.remote = client::build_remote_client(services.io, loaded.settings.api_url);
  setup.settings = std::move(loaded.settings);
  auto state = backend::LauncherState::create(std::move(setup));

  backend::load_libraries(*state);
  runtime::spawn_detached(services.io, backend::emit_snapshots(state), "emit_snapshots");
  runtime::spawn_detached(services.io, backend::refresh_loop(state), "refresh_loop");
  runtime::spawn_detached(services.io, services.launcher_update_task(state), "launcher_update_task");
  return StartedLauncher{std::move(state), std::move(lock)};
}

}  // namespace torvane::shell
