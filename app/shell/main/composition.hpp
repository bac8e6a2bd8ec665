#pragma once
// The composition of the running launcher: the shell with the launcher
// state, the command dispatcher, the focus hook and the background tasks.
// The program and its test variant differ only in these options.

#include <memory>

#include "torvane/backend/state/shell.hpp"

namespace torvane::shell {

struct CompositionOptions {
  bool automation = false;  // the test variant
  std::shared_ptr<backend::Opener> opener;    // none: the system's
  std::shared_ptr<backend::Dialogs> dialogs;  // none: the system's
};

[[noreturn]] void run_launcher(CompositionOptions options);

}  // namespace torvane::shell
