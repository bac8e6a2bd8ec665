// torvane-test-window: the launcher for window tests, never shipped.
// WebDriver may drive its web view (started with WEBKIT_INSPECTOR_SERVER),
// it ends when the view is closed, and test fakes (fakes/test_fakes.hpp)
// stand in for the system's dialogs and opener. Its self-update trusts the
// PEM bundle named by TORVANE_TEST_UPDATE_CA (when set) in place of the
// system's, so a journey's own update host is trusted by that run alone.

#include <cstdlib>

#include "composition.hpp"
#include "fakes/test_fakes.hpp"

int main() {
  torvane::shell::CompositionOptions options;
  options.automation = true;
  options.opener = torvane::shell::test::recording_opener();
  options.dialogs = torvane::shell::test::chosen_folder_dialogs();
  if (const char* update_ca = std::getenv("TORVANE_TEST_UPDATE_CA")) options.update_ca_file = update_ca;
  torvane::shell::run_launcher(std::move(options));
}
