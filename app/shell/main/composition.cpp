#include "composition.hpp"

#include <cstdio>
#include <memory>

#include <fmt/core.h>

#include "torvane/backend/catalogue/window_focus.hpp"
#include "torvane/backend/commands/dispatcher.hpp"
#include "torvane/backend/update/build_settings.hpp"
#include "torvane/backend/update/update_task.hpp"
#include "torvane/backend/update/updater.hpp"
#include "torvane/runtime/clock.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/shell/restart.hpp"
#include "torvane/shell/start_up.hpp"
#include "torvane/shell/state_setup.hpp"
#include "torvane/sys/allocator.hpp"

namespace torvane::shell {

namespace {

// Where the page's calls go.
namespace commands = backend;

// Starts the program again after an update was installed without its
// install doing so; when that fails the launcher goes on as it is.
commands::Restart restart_with(Result<ProgramImage, std::string> image) {
  return [image = std::move(image)] {
    const std::string why = image ? restart_into(*image).error() : image.error();
    fmt::print(stderr, "torvane: couldn't restart: {}\n", why);
  };
}

}  // namespace

// The runtime and the launcher live until the process ends; nothing tears
// them down (closing the window ends the process without waiting).
Result<ShellServices, SetupError> compose_launcher(const AppHandle& app, std::string update_ca_file) {
  static auto* runtime = new runtime::Runtime();
  runtime->start();
  LauncherServices services;
  services.version = backend::launcher_build_version();
  services.io = runtime->io_executor();
  services.blocking = runtime->blocking_executor();
  services.clock = std::make_shared<runtime::SteadyClock>();
  services.events = app.events;
  services.opener = app.opener;
  backend::UpdaterSettings updater = backend::default_updater_settings();
  updater.ca_file = std::move(update_ca_file);
  services.launcher_update_task = [updater](std::shared_ptr<backend::LauncherState> launcher) {
    return backend::launcher_update_task(std::move(launcher), updater);
  };
  TORVANE_TRY(StartedLauncher started, start_launcher(std::move(services)));
  static auto* launcher = new StartedLauncher(std::move(started));

  commands::CommandContext context = commands::command_context(launcher->state);
  context.dialogs = app.dialogs;
  context.updater = std::move(updater);
  context.restart = restart_with(running_program_image());

  ShellServices shell;
  shell.dispatch = [context = std::move(context)](backend::PageCall call) {
    return commands::dispatch_command(context, std::move(call));
  };
  shell.focus = [state = launcher->state](bool focused) {
    using backend::WindowEvent;
    backend::on_window_event(state.get(), focused ? WindowEvent::FocusGained : WindowEvent::FocusLost);
  };
  // The games go on running; their watching ends between two passes, so the
  // next start finds their records whole and adopts them.
  shell.at_exit = [] { launcher->state->watchers.stop_all(); };
  return shell;
}

void run_launcher(CompositionOptions options) {
  sys::configure_allocator();
  ShellConfig config;
  config.setup = [ca_file = std::move(options.update_ca_file)](const AppHandle& app) {
    return compose_launcher(app, ca_file);
  };
  config.opener = std::move(options.opener);
  config.dialogs = std::move(options.dialogs);
  config.automation = options.automation;
  run_app(std::move(config));
}

}  // namespace torvane::shell
