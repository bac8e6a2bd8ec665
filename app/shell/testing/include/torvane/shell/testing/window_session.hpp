#pragma once
// For window tests: torvane-test-window under the test's display, driven by
// WebKitWebDriver through plain WebDriver HTTP calls. The launcher's data
// folder, server address and further environment are the test's.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/json/value.hpp"

namespace torvane::shell::test {

// A program of ours or the driver, its output in files.
class ChildProgram {
 public:
  ChildProgram(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment, const std::filesystem::path& output);
  ~ChildProgram();  // kills it when still running
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Its wait status once ended within `limit`, else -1.
  int wait_for_exit(std::chrono::milliseconds limit);
  bool running();
  std::string output() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::filesystem::path output_;
};

struct WindowOptions {
  std::string api;  // TORVANE_API
  std::filesystem::path data_home;  // XDG_DATA_HOME
  std::vector<std::string> environment;  // more "NAME=value" for the launcher
};

class WindowSession {
 public:
  // Starts the launcher and the driver and opens a session on the window;
  // an error says what did not come up.
  static Result<std::unique_ptr<WindowSession>, std::string> start(const WindowOptions& options);
  ~WindowSession();

  // A new session on the same window: the driver ends its session when the
  // page's web process ends.
  Result<void, std::string> open_session();

  // Runs `script` in the page's main world; `arguments[0]` of an async one
  // is its callback. The answer's value, or the driver's error text.
  Result<json::Value, std::string> execute(std::string_view script);
  Result<json::Value, std::string> execute_async(std::string_view script);
  // Runs `condition` (an expression) until it is true, or the limit passes.
  bool wait_until(std::string_view condition, std::chrono::milliseconds limit = std::chrono::seconds(30));
  Result<std::string, std::string> current_url();
  // The window's view as PNG bytes.
  Result<std::string, std::string> screenshot();
  // Sends a key with Control held, as a user would.
  Result<void, std::string> press_with_control(std::string_view key);
  // Asks for the window's size, as a user dragging its edge would.
  Result<void, std::string> resize(int width, int height);
  // Moves the pointer to (x, y) of the page's viewport, as a user would.
  Result<void, std::string> move_pointer(int x, int y);
  // A click of the secondary button in the middle of the element `selector`.
  Result<void, std::string> right_click(std::string_view selector);

  // Closes the window through the driver; the launcher's wait status, or -1
  // when it did not end.
  int close_window();
  std::string launcher_output() const { return launcher_->output(); }
  pid_t launcher_pid() const { return launcher_->pid(); }

 private:
  WindowSession() = default;
  Result<json::Value, std::string> request(std::string_view method, const std::string& path, const std::string& body);

  std::filesystem::path logs_;
  std::unique_ptr<ChildProgram> launcher_;
  std::unique_ptr<ChildProgram> driver_;
  int driver_port_ = 0;
  std::string session_;
};

// A port on 127.0.0.1 that was free a moment ago.
int free_port();

}  // namespace torvane::shell::test
