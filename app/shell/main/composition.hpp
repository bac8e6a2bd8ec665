#pragma once
// The composition of the running launcher: the shell with the launcher
// state, the command dispatcher, the focus hook and the background tasks.
// The program and its test variant differ only in these options.

#include <memory>
#include <string>

#include "torvane/backend/state/shell.hpp"
#include "torvane/shell/start_up.hpp"

namespace torvane::shell {

struct CompositionOptions {
  bool automation = false;  // the test variant
  std::shared_ptr<backend::Opener> opener;    // none: the system's
  std::shared_ptr<backend::Dialogs> dialogs;  // none: the system's
  std::string update_ca_file;  // a PEM bundle the self-update trusts in place of the system's, if any
};

// The shell's start-up callback: starts the launcher behind the shell (its
// runtime, its state from the data folder with its background tasks) and
// gives back the handler the page's calls go to; its self-update trusts the
// PEM bundle `update_ca_file` in place of the system's (empty: the
// system's), for a test's own update host. Call once; what it makes lives
// until the process ends.
Result<ShellServices, SetupError> setup_hook(const AppHandle& app, std::string update_ca_file = "");

[[noreturn]] void run_launcher(CompositionOptions options);

}  // namespace torvane::shell
