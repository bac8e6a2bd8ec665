#pragma once
// The one window, "main", with its web view: the web context (our scheme,
// the sandbox, the profile under the data folder), the view's settings, the
// navigation policy, and the page loaded from our scheme.

#include <filesystem>
#include <memory>
#include <optional>

#include "torvane/backend/state/shell.hpp"
#include "torvane/shell/app_context.hpp"
#include "torvane/shell/bridge.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace torvane::shell {

struct WindowOptions {
  // The web profile's folder; none gives a profile that keeps nothing.
  std::optional<std::filesystem::path> profile_folder;
  // The test variant: WebDriver may drive the view, and the view's close
  // signal closes the window.
  bool automation = false;
};

class MainWindow {
 public:
  // Creates the window and its view and starts loading the page.
  MainWindow(GtkApplication* app, const AppContext& context, std::shared_ptr<Bridge> bridge, WindowOptions options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  void set_focus_hook(backend::FocusHook hook) { focus_hook_ = std::move(hook); }
  void present();

 private:
  friend struct WindowSignals;
  std::shared_ptr<Bridge> bridge_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  backend::FocusHook focus_hook_;
};

}  // namespace torvane::shell
