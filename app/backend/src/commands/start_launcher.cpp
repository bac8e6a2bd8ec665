/*
 * Builds the launcher's state on a data folder held by one instance at a time, then starts the
 * background tasks. The folder is created and locked before the settings and session in it are
 * read. The session and the remote client both depend on the API address, so the settings come
 * before them. Libraries are loaded before the tasks start. The lock is returned beside the state,
 * and the folder stays held for as long as the caller keeps it.
 */
#include "torvane/backend/commands/start_launcher.hpp"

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

namespace torvane::backend {

namespace {

Result<std::filesystem::path, StartError> data_folder(std::optional<std::filesystem::path> chosen) {
  // A chosen folder wins; the system's app data folder is asked for only when there is none.
  std::optional<std::filesystem::path> folder = chosen ? std::move(chosen) : sys::app_data_folder();
  if (!folder) return fail(StartError{StartError::Kind::Failed, "unknown path"});
  if (auto made = sys::create_private_folder(*folder); !made) {
    return fail(StartError{StartError::Kind::Failed, made.error().to_string()});
  }
  return std::move(*folder);
}

// Two launchers on one data folder would adopt and watch the same games and
// write the same files.
Result<sys::FileLock, StartError> lock_data_folder(const std::filesystem::path& folder) {
  auto lock = sys::lock_file(folder / INSTANCE_LOCK_NAME);
  if (lock) return std::move(*lock);
  // Only a busy lock means that another launcher is running. Other lock errors are reported as a
  // plain failed start, so the user is not told to look for a second launcher.
  if (lock.error().busy()) {
    return fail(StartError{StartError::Kind::AlreadyRunning,
                           fmt::format(ALREADY_RUNNING_TEXT, folder.string())});
  }
  return fail(StartError{StartError::Kind::Failed, lock.error().to_string()});
}

}  // namespace

Result<StartedLauncher, StartError> start_launcher(LauncherServices services, StartOverrides overrides) {
  client::set_launcher_version(services.version);
  TORVANE_TRY(const std::filesystem::path folder, data_folder(std::move(overrides.data_folder)));
  TORVANE_TRY(sys::FileLock lock, lock_data_folder(folder));

  // Lenient about the user's files: what cannot be read gives the defaults
  // or no session, and neither file is touched.
  LoadedSettings loaded = load_startup_settings(folder);
  // Applied before the session is loaded and the client is built, so that both use the overriding
  // address.
  if (overrides.api_url) loaded.settings.api_url = std::move(*overrides.api_url);
  LauncherSetup setup;
  setup.io = services.io;
  setup.blocking = services.blocking;
  setup.clock = std::move(services.clock);
  setup.events = std::move(services.events);
  setup.opener = std::move(services.opener);
  setup.job_body = run_install_job;
  setup.after_exit = apply_after_exit_task;
  setup.settings_path = folder / SETTINGS_FILE_NAME;
  setup.session_path = folder / SESSION_FILE_NAME;
  setup.session = load_session_file(setup.session_path, loaded.settings.api_url);
  setup.settings_file_broken = loaded.broken;
  // A blank address is not refused here: the client is built all the same.
  setup.remote = client::build_remote_client(services.io, loaded.settings.api_url);
  // Moved only now, because the session and the client above still read the address from these
  // settings.
  setup.settings = std::move(loaded.settings);
  auto state = LauncherState::create(std::move(setup));

  load_libraries(*state);
  TaskStarter start_task = std::move(services.start_task);
  if (!start_task) {
    // The fallback when the caller supplies no starter: each task runs detached on the io
    // executor, under its name.
    start_task = [io = services.io](asio::awaitable<void> task, std::string name) {
      runtime::spawn_detached(io, std::move(task), std::move(name));
    };
  }
  // The tasks are given the state while it is still held here, so it is moved out only in the
  // return.
  start_task(emit_snapshots(state), "emit_snapshots");
  start_task(refresh_loop(state), "refresh_loop");
  if (services.launcher_update_task) start_task(services.launcher_update_task(state), "launcher_update_task");
  return StartedLauncher{std::move(state), std::move(lock)};
}

}  // namespace torvane::backend
