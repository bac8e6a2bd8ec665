// shell_bare_window: the yardstick of the window benchmark. A plain GTK
// window with a WebKitGTK view on a one-line page that makes one call
// through a script message handler with reply, as the launcher's page does;
// "answered" goes to standard output when the call arrives. The page comes
// from a URI scheme of its own, as an embedded page must (a document that
// loads scripts and styles cannot be handed over as one string), so the
// yardstick pays the page's request and answer as the launcher does. Nothing
// of the launcher is in it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  g_autoptr(JSCValue) answer = jsc_value_new_string(jsc_value_get_context(value), "{\"value\":null}");
  webkit_script_message_reply_return_value(reply, answer);
  std::puts("answered");
  std::fflush(stdout);
  return TRUE;
}

constexpr char PAGE[] =
    "<!doctype html><p>bare</p><script>window.webkit.messageHandlers.bare.postMessage('{}');</script>";

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(PAGE, sizeof PAGE - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof PAGE - 1, "text/html");
}

void on_activate(GtkApplication* app, gpointer) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  WebKitWebContext* web = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(web, TRUE);
  webkit_web_context_register_uri_scheme(web, "bare", serve_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "bare://page/");
  gtk_widget_show_all(window);
}

}  // namespace

int main() {
  GtkApplication* app = gtk_application_new("app.torvane.bench.bare", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  return g_application_run(G_APPLICATION(app), 0, nullptr);
}
