#pragma once
// The test programs' stand-ins for the system's dialogs and opener, which no
// test can answer (WebDriver cannot reach a GTK file chooser, and a fresh
// machine has no https handler). They answer as a user would:
//   TORVANE_TEST_FOLDER       the path every dialog answers (unset: cancelled)
//   TORVANE_TEST_FOLDER_FROM  a file whose first line is the answer, read at
//                             each dialog (empty: cancelled); the test may
//                             rewrite it between dialogs; wins over the above
//   TORVANE_TEST_OPENED       a file that gets one line per address opened

#include <memory>

#include "torvane/backend/state/shell.hpp"

namespace torvane::shell::test {

// Answers later, on the GLib main loop, as the real dialogs do.
std::shared_ptr<backend::Dialogs> chosen_folder_dialogs();
std::shared_ptr<backend::Opener> recording_opener();

}  // namespace torvane::shell::test
