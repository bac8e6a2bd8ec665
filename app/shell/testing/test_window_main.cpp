// torvane-test-window: the launcher for window tests, never shipped.
// WebDriver may drive its web view (started with WEBKIT_INSPECTOR_SERVER),
// it ends when the view is closed, and test fakes (fakes/test_fakes.hpp)
// stand in for the system's dialogs and opener.

#include "composition.hpp"
#include "fakes/test_fakes.hpp"

int main() {
  torvane::shell::CompositionOptions options;
  options.automation = true;
  options.opener = torvane::shell::test::recording_opener();
  options.dialogs = torvane::shell::test::chosen_folder_dialogs();
  torvane::shell::run_launcher(std::move(options));
}
