#include "torvane/shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "torvane/shell/asset_scheme.hpp"
#include "torvane/shell/navigation.hpp"

namespace torvane::shell {

namespace {

WebKitWebsiteDataManager* profile_for(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return webkit_website_data_manager_new_ephemeral();
  const std::string data = folder->string();
  const std::string cache = (*folder / "cache").string();
  return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                  data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
}

WebKitWebContext* web_context_for(const AppContext& context, const WindowOptions& options) {
  g_autoptr(WebKitWebsiteDataManager) profile = profile_for(options.profile_folder);
  auto* web = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", profile, nullptr));
  webkit_web_context_set_sandbox_enabled(web, TRUE);
  // One local page: no page cache to speak of.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_automation_allowed(web, options.automation);
  register_asset_scheme(web, *context.assets);
  return web;
}

WebKitSettings* view_settings(bool automation) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The test variant shows the page's console in the test's log.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation);
  return settings;
}

void set_icon(GtkWindow* window, std::span<const std::uint8_t> png) {
  if (png.empty()) return;
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  // A broken icon leaves the window without one; nothing is reported.
  const bool read = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  if (!gdk_pixbuf_loader_close(loader, nullptr) || !read) return;
  if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
}

}  // namespace

struct WindowSignals {
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && may_load(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
        // Nothing is downloaded, and nothing from elsewhere is shown.
        if (uri && may_load(uri) && webkit_response_policy_decision_is_mime_type_supported(response)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // The web view's own menu (reload, inspect, ...) never shows; the page's
  // contextmenu event is untouched.
  static gboolean context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
  }

  static void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->bridge_->renew_key();
    const std::string page(START_PAGE);
    webkit_web_view_load_uri(view, page.c_str());
  }

  // WebDriver's session drives the one view there is.
  static WebKitWebView* create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<MainWindow*>(data)->view_;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view), data);
  }

  // The driver asked for the close and waits for its answer: the window goes
  // once the signal has returned.
  static void close(WebKitWebView*, gpointer data) {
    g_idle_add(
        [](gpointer self) -> gboolean {
          if (GtkWindow* window = static_cast<MainWindow*>(self)->window_) gtk_widget_destroy(GTK_WIDGET(window));
          return G_SOURCE_REMOVE;
        },
        data);
  }

  static void active_changed(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (self->focus_hook_) self->focus_hook_(gtk_window_is_active(self->window_));
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->bridge_->attach(nullptr);
  }
};

MainWindow::MainWindow(GtkApplication* app, const AppContext& context, std::shared_ptr<Bridge> bridge,
                       WindowOptions options)
    : bridge_(std::move(bridge)) {
  g_autoptr(WebKitWebContext) web = web_context_for(context, options);
  g_autoptr(WebKitSettings) settings = view_settings(options.automation);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                       bridge_->content_manager(), "settings", settings,
                                       "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  bridge_->attach(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowSignals::decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(WindowSignals::create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(WindowSignals::context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WindowSignals::web_process_terminated), this);
  if (options.automation) {
    g_signal_connect(web, "automation-started", G_CALLBACK(WindowSignals::automation_started), this);
    g_signal_connect(view_, "close", G_CALLBACK(WindowSignals::close), this);
  }

  window_ = GTK_WINDOW(gtk_application_window_new(app));
  const std::string title(context.window.title);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, context.window.width, context.window.height);
  gtk_window_set_resizable(window_, TRUE);
  // The minimum belongs to the client area, the web view.
  gtk_widget_set_size_request(GTK_WIDGET(view_), context.window.min_width, context.window.min_height);
  set_icon(window_, context.window_icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(WindowSignals::active_changed), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(WindowSignals::destroyed), this);

  const std::string page(START_PAGE);
  webkit_web_view_load_uri(view_, page.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

MainWindow::~MainWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void MainWindow::present() {
  if (window_) gtk_window_present(window_);
}

}  // namespace torvane::shell
