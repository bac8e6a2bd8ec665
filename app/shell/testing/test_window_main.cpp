// torvane-test-window: the launcher for window tests, never shipped.
// WebDriver may drive its web view (started with WEBKIT_INSPECTOR_SERVER),
// it ends when the view is closed, and test fakes stand in for the system's
// dialogs and opener:
//   TORVANE_TEST_FOLDER  the folder every dialog answers (unset: cancelled)
//   TORVANE_TEST_OPENED  a file that gets one line per address opened

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "composition.hpp"
#include "torvane/shell/main_thread.hpp"

namespace {

namespace backend = torvane::backend;

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

class ChosenFolder final : public backend::Dialogs {
 public:
  void pick_folder(Answer done) override { answer(std::move(done)); }
  void save_file(std::string, Answer done) override { answer(std::move(done)); }

 private:
  // Later, on the main thread, as the real dialogs answer.
  static void answer(Answer done) {
    torvane::shell::run_on_main([done = std::move(done)] { done(variable("TORVANE_TEST_FOLDER")); });
  }
};

class RecordingOpener final : public backend::Opener {
 public:
  torvane::Result<void, std::string> open(std::string_view target) override {
    std::lock_guard lock(mutex_);
    if (auto log = variable("TORVANE_TEST_OPENED")) std::ofstream(*log, std::ios::app) << target << '\n';
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace

int main() {
  torvane::shell::CompositionOptions options;
  options.automation = true;
  options.opener = std::make_shared<RecordingOpener>();
  options.dialogs = std::make_shared<ChosenFolder>();
  torvane::shell::run_launcher(std::move(options));
}
