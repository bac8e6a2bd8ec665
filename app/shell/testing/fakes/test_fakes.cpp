#include "test_fakes.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "torvane/shell/main_thread.hpp"

namespace torvane::shell::test {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> folder_answer() {
  if (auto from = variable("TORVANE_TEST_FOLDER_FROM")) {
    std::ifstream file(*from);
    std::string line;
    if (!std::getline(file, line) || line.empty()) return std::nullopt;
    return line;
  }
  return variable("TORVANE_TEST_FOLDER");
}

class ChosenFolder final : public backend::Dialogs {
 public:
  void pick_folder(Answer done) override { answer(std::move(done)); }
  void save_file(std::string, Answer done) override { answer(std::move(done)); }

 private:
  static void answer(Answer done) {
    run_on_main([done = std::move(done)] { done(folder_answer()); });
  }
};

class RecordingOpener final : public backend::Opener {
 public:
  Result<void, std::string> open(std::string_view target) override {
    std::lock_guard lock(mutex_);
    if (auto log = variable("TORVANE_TEST_OPENED")) std::ofstream(*log, std::ios::app) << target << '\n';
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<backend::Dialogs> chosen_folder_dialogs() { return std::make_shared<ChosenFolder>(); }
std::shared_ptr<backend::Opener> recording_opener() { return std::make_shared<RecordingOpener>(); }

}  // namespace torvane::shell::test
