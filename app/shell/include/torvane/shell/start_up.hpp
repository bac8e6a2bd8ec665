#pragma once
// The program's run: the shell's pieces in their order, one application
// per user session, the window, then the setup hook, which builds the
// launcher while the event loop waits, then the loop until the window
// closes. The process ends inside, without waiting for running work.

#include <functional>
#include <memory>

#include "torvane/backend/state/shell.hpp"
#include "torvane/base/result.hpp"
#include "torvane/shell/page_calls.hpp"
#include "torvane/shell/setup_error.hpp"

namespace torvane::shell {

// What the shell gives the setup hook.
struct AppHandle {
  std::shared_ptr<backend::EventSink> events;
  std::shared_ptr<backend::Opener> opener;
  std::shared_ptr<backend::Dialogs> dialogs;
};

// What the setup hook gives back: where page calls and focus changes go,
// and what must happen once the window has closed, before the process ends.
struct ShellServices {
  PageDispatcher invoke_handler;
  backend::FocusHook focus;
  std::function<void()> at_exit;
};

// The shell's start-up callback, run once the window exists and before the
// page is served.
using SetupHook = std::function<Result<ShellServices, SetupError>(const AppHandle& app)>;

struct ShellConfig {
  SetupHook setup_hook;
  // Test fakes in place of the system's; none gives the real ones.
  std::shared_ptr<backend::Opener> opener;
  std::shared_ptr<backend::Dialogs> dialogs;
  // The test variant: WebDriver may drive the view; every start is a
  // process of its own.
  bool automation = false;
};

// Exit statuses besides 0.
inline constexpr int EXIT_ALREADY_RUNNING = 1;
inline constexpr int EXIT_BROKE_DOWN = 101;

[[noreturn]] void run_app(ShellConfig config);

// Ends the process now, without running anything registered for exit (the
// leak check of a sanitizer build aside): running jobs and tasks end with it.
[[noreturn]] void end_process(int status);

}  // namespace torvane::shell
