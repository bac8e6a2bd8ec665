#include "composition.hpp"

#include <cstdio>
#include <memory>

#include <fmt/core.h>

#include "torvane/backend/catalogue/window_focus.hpp"
#include "torvane/backend/commands/dispatcher.hpp"
#include "torvane/backend/commands/start_launcher.hpp"
#include "torvane/backend/update/build_settings.hpp"
#include "torvane/backend/update/update_task.hpp"
#include "torvane/backend/update/updater.hpp"
#include "torvane/runtime/clock.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/shell/restart.hpp"
#include "torvane/shell/start_up.hpp"
#include "torvane/sys/allocator.hpp"

namespace torvane::shell {

namespace {

// Starts the program again after an update was installed without its
// install doing so; when that fails the launcher goes on as it is.
backend::Restart restart_with(Result<ProgramImage, std::string> image) {
  return [image = std::move(image)] {
    const std::string why = image ? restart_into(*image).error() : image.error();
    fmt::print(stderr, "torvane: couldn't restart: {}\n", why);
  };
}

// The shell ends the program by the kind: another launcher on the folder is
// a plain exit, anything else a failed setup.
SetupError setup_error_of(backend::StartError error) {
  const SetupError::Kind kind =
      error.kind == backend::StartError::Kind::AlreadyRunning ? SetupError::Kind::AlreadyRunning : SetupError::Kind::Failed;
  return SetupError{kind, std::move(error.text)};
}

// Hands a page call that is not one of the shell's own to the command
// dispatcher, unchanged; false for a name no command has.
bool invoke_handler(const backend::CommandContext& context, backend::PageCall call) {
  return backend::dispatch_command(context, std::move(call));
}

}  // namespace

// The runtime and the launcher live until the process ends; nothing tears
// them down (closing the window ends the process without waiting).
Result<ShellServices, SetupError> setup_hook(const AppHandle& app, std::string update_ca_file) {
  static auto* runtime = new runtime::Runtime();
  runtime->start();
  backend::LauncherServices services;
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
  auto started = backend::start_launcher(std::move(services));
  if (!started) return fail(setup_error_of(std::move(started.error())));
  static auto* launcher = new backend::StartedLauncher(std::move(*started));

  backend::CommandContext context = backend::command_context(launcher->state);
  context.dialogs = app.dialogs;
  context.updater = std::move(updater);
  context.restart = restart_with(running_program_image());

  ShellServices shell;
  shell.invoke_handler = [context = std::move(context)](backend::PageCall call) {
    return invoke_handler(context, std::move(call));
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
  config.setup_hook = [ca_file = std::move(options.update_ca_file)](const AppHandle& app) {
    return setup_hook(app, ca_file);
  };
  config.opener = std::move(options.opener);
  config.dialogs = std::move(options.dialogs);
  config.automation = options.automation;
  run_app(std::move(config));
}

}  // namespace torvane::shell
