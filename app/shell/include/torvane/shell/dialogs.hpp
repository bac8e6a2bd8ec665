#pragma once
// The folder picker and the save dialog: the system's own file choosers
// (through the desktop portal where there is one), shown on the main loop
// over the application's window and answering when the user is done.

#include <memory>

#include "torvane/backend/state/shell.hpp"

typedef struct _GtkApplication GtkApplication;

namespace torvane::shell {

std::shared_ptr<backend::Dialogs> native_dialogs(GtkApplication* app);

}  // namespace torvane::shell
