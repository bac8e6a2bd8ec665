#include "torvane/shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "torvane/shell/main_thread.hpp"

namespace torvane::shell {

namespace {

struct PendingDialog {
  GtkFileChooserNative* chooser = nullptr;
  backend::Dialogs::Answer done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path) chosen = path;
  }
  auto done = std::move(pending->done);
  g_object_unref(pending->chooser);
  delete pending;
  done(std::move(chosen));
}

void show(GtkApplication* app, GtkFileChooserAction action, const char* title, const char* accept,
          std::string suggested_name, backend::Dialogs::Answer done) {
  GtkWindow* parent = gtk_application_get_active_window(app);
  if (!parent) {
    GList* windows = gtk_application_get_windows(app);
    parent = windows ? GTK_WINDOW(windows->data) : nullptr;
  }
  auto* pending = new PendingDialog{gtk_file_chooser_native_new(title, parent, action, accept, "Cancel"),
                                    std::move(done)};
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->chooser), TRUE);
  // GTK's folder chooser starts in "Recent" unless told otherwise, where a
  // typed path leads nowhere and nothing can be chosen until the user
  // clicks a place in the side panel; the home folder works as one expects.
  if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  }
  g_signal_connect(pending->chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->chooser));
}

class NativeDialogs final : public backend::Dialogs {
 public:
  explicit NativeDialogs(GtkApplication* app) : app_(GTK_APPLICATION(g_object_ref(app))) {}
  ~NativeDialogs() override { g_object_unref(app_); }
  NativeDialogs(const NativeDialogs&) = delete;
  NativeDialogs& operator=(const NativeDialogs&) = delete;

  void pick_folder(Answer done) override {
    run_on_main([app = app_, done = std::move(done)]() mutable {
      show(app, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose a folder", "Choose", {}, std::move(done));
    });
  }

  void save_file(std::string suggested_name, Answer done) override {
    run_on_main([app = app_, name = std::move(suggested_name), done = std::move(done)]() mutable {
      show(app, GTK_FILE_CHOOSER_ACTION_SAVE, "Save", "Save", std::move(name), std::move(done));
    });
  }

 private:
  GtkApplication* app_;
};

}  // namespace

std::shared_ptr<backend::Dialogs> native_dialogs(GtkApplication* app) { return std::make_shared<NativeDialogs>(app); }

}  // namespace torvane::shell
