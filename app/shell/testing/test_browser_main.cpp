// torvane-test-browser: the launcher for end-to-end runs in a browser, never
// shipped. The same start-up and launcher state as the program, and its page
// in the build that adds the loopback HTTP transport, served on 127.0.0.1
// with the bridge over HTTP in place of the window; test fakes (fakes/test_fakes.hpp) stand in for the dialogs and
// the opener. It prints its address as one line ("http://127.0.0.1:PORT/")
// once it serves, and ends on SIGTERM or SIGINT. Its self-update trusts the
// PEM bundle named by TORVANE_TEST_UPDATE_CA (when set) in place of the
// system's, so a journey's own update host is trusted by that run alone.

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "browser_host/event_streams.hpp"
#include "browser_host/http_bridge.hpp"
#include "composition.hpp"
#include "fakes/test_fakes.hpp"
#include "torvane/shell/main_thread.hpp"
#include "torvane/shell/page_assets.hpp"
#include "torvane/shell/permissions.hpp"
#include "torvane/sys/allocator.hpp"

namespace {

namespace shell = torvane::shell;

// Page calls reach the dispatcher on the main loop, as in the window.
shell::PageDispatcher on_main(shell::PageDispatcher dispatch) {
  return [dispatch = std::move(dispatch)](torvane::backend::PageCall call) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> handled;
    shell::run_on_main([&] {
      const bool result = dispatch(std::move(call));
      std::lock_guard lock(mutex);
      handled = result;
      done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return handled.has_value(); });
    return *handled;
  };
}

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  torvane::sys::configure_allocator();
  auto events = std::make_shared<shell::test::EventStreams>();
  const char* update_ca = std::getenv("TORVANE_TEST_UPDATE_CA");
  auto services = shell::setup_hook(
      shell::AppHandle{events, shell::test::recording_opener(), shell::test::chosen_folder_dialogs()},
      update_ca ? update_ca : "");
  if (!services) {
    fmt::print(stderr, "{}\n", services.error().text);
    shell::end_process(services.error().kind == torvane::shell::SetupError::Kind::AlreadyRunning
                           ? shell::EXIT_ALREADY_RUNNING
                           : shell::EXIT_BROKE_DOWN);
  }

  static shell::test::HttpBridgeServer server(shell::embedded_page_assets(), shell::build_permission_table(),
                                              on_main(std::move(services->invoke_handler)), events);
  auto port = server.bind();
  if (!port) {
    fmt::print(stderr, "{}\n", port.error());
    shell::end_process(shell::EXIT_BROKE_DOWN);
  }
  std::thread([] { server.serve(); }).detach();
  fmt::print("http://127.0.0.1:{}/\n", *port);
  std::fflush(stdout);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_unix_signal_add(SIGINT, quit, loop);
  g_main_loop_run(loop);
  if (services->at_exit) services->at_exit();
  shell::end_process(0);
}
