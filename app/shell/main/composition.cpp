#include "composition.hpp"

#include <memory>

#include "stand_in_dispatch.hpp"
#include "torvane/backend/catalogue/window_focus.hpp"
#include "torvane/backend/update/build_settings.hpp"
#include "torvane/backend/update/update_task.hpp"
#include "torvane/backend/update/updater.hpp"
#include "torvane/runtime/clock.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/shell/start_up.hpp"
#include "torvane/shell/state_setup.hpp"

namespace torvane::shell {

namespace {

// The runtime and the launcher live until the process ends; nothing tears
// them down (closing the window ends the process without waiting).
Result<ShellServices, SetupError> set_up(const AppHandle& app) {
  static auto* runtime = new runtime::Runtime();
  runtime->start();
  LauncherServices services;
  services.version = backend::launcher_build_version();
  services.io = runtime->io_executor();
  services.blocking = runtime->blocking_executor();
  services.clock = std::make_shared<runtime::SteadyClock>();
  services.events = app.events;
  services.opener = app.opener;
  services.launcher_update_task = [](std::shared_ptr<backend::LauncherState> launcher) {
    return backend::launcher_update_task(std::move(launcher), backend::default_updater_settings());
  };
  TORVANE_TRY(StartedLauncher started, start_launcher(std::move(services)));
  static auto* launcher = new StartedLauncher(std::move(started));

  ShellServices shell;
  shell.dispatch = stand_in_dispatcher(launcher->state, app.dialogs);
  shell.focus = [state = launcher->state](bool focused) {
    backend::on_window_event(state.get(), focused ? backend::WindowEvent::FocusGained : backend::WindowEvent::FocusLost);
  };
  return shell;
}

}  // namespace

void run_launcher(CompositionOptions options) {
  ShellConfig config;
  config.setup = set_up;
  config.opener = std::move(options.opener);
  config.dialogs = std::move(options.dialogs);
  config.automation = options.automation;
  run_app(std::move(config));
}

}  // namespace torvane::shell
