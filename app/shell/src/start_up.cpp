#include "torvane/shell/start_up.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include <fmt/core.h>

#include "torvane/base/panic.hpp"
#include "torvane/shell/app_context.hpp"
#include "torvane/shell/appearance.hpp"
#include "torvane/shell/bridge.hpp"
#include "torvane/shell/dialogs.hpp"
#include "torvane/shell/opener.hpp"
#include "torvane/shell/painting.hpp"
#include "torvane/shell/window.hpp"
#include "torvane/sys/app_data.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace torvane::shell {

namespace {

struct App {
  ShellConfig config;
  AppContext context;
  std::shared_ptr<backend::Opener> opener;
  std::shared_ptr<backend::Dialogs> dialogs;
  std::shared_ptr<Bridge> bridge;
  std::unique_ptr<MainWindow> window;
  std::function<void()> at_exit;
};

[[noreturn]] void break_down(std::string_view text) {
  fmt::print(stderr, "{}\n", text);
  end_process(EXIT_BROKE_DOWN);
}

[[noreturn]] void setup_failed(const SetupError& error) {
  if (error.kind == SetupError::Kind::AlreadyRunning) {
    fmt::print(stderr, "{}\n", error.text);
    end_process(EXIT_ALREADY_RUNNING);
  }
  break_down(fmt::format("Failed to setup app: error encountered during setup hook: {}", error.text));
}

std::optional<std::filesystem::path> profile_folder() {
  auto folder = sys::app_data_folder();
  if (!folder) return std::nullopt;
  return *folder / "web-profile";
}

// The window first, then the launcher: page loads and page calls wait in the
// loop until the hook is done, so the page never meets a missing state.
void start_serving(GtkApplication* gtk, App& app) {
  // Asked first, so that the answer is there as soon as the loop runs again.
  follow_desktop_color_scheme();
  app.bridge = Bridge::create(app.context);
  app.window = std::make_unique<MainWindow>(gtk, app.context, app.bridge,
                                            WindowOptions{profile_folder(), app.config.automation});
  auto services = app.config.setup_hook(AppHandle{app.bridge->event_sink(), app.opener, app.dialogs});
  if (!services) setup_failed(services.error());
  app.bridge->set_dispatcher(std::move(services->invoke_handler));
  app.window->set_focus_hook(std::move(services->focus));
  app.at_exit = std::move(services->at_exit);
}

// The first activation starts the launcher; a later one (a second start of
// the program in the same session) brings the window forward.
void on_activate(GtkApplication* gtk, gpointer data) {
  auto& app = *static_cast<App*>(data);
  if (app.window) return app.window->present();
  // Nothing may unwind through GTK: a breakdown ends the process here.
  try {
    start_serving(gtk, app);
  } catch (const Panic& panic) {
    break_down(panic.text());
  } catch (const std::exception& error) {
    break_down(error.what());
  }
}

}  // namespace

void run_app(ShellConfig config) {
  choose_painting();
  const AppIdentity identity;
  const std::string id(identity.identifier);
  const std::string name(identity.product_name);
  g_set_prgname(id.c_str());
  g_set_application_name(name.c_str());

  App app;
  app.config = std::move(config);
  // The opener, then the dialogs; the self-update comes with its own work.
  app.opener = app.config.opener ? app.config.opener : system_opener();
  app.context = build_generated_context(embedded_page_assets(), embedded_window_icon());

  if (!gtk_init_check(nullptr, nullptr)) {
    break_down("error while running Torvane: no display to open (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  const GApplicationFlags flags = app.config.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  GtkApplication* gtk = gtk_application_new(id.c_str(), flags);
  app.dialogs = app.config.dialogs ? app.config.dialogs : native_dialogs(gtk);
  g_signal_connect(gtk, "activate", G_CALLBACK(on_activate), &app);
  const int status = g_application_run(G_APPLICATION(gtk), 0, nullptr);
  if (app.at_exit) app.at_exit();
  end_process(status);
}

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  _exit(status);
}

}  // namespace torvane::shell
