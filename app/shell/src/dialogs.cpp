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

// GTK's location entry, once it has listed the folder its text ends in,
// completes the text inline with what that folder's subfolders have in
// common (all of a lone subfolder's name), and Enter or "Choose" then takes
// the whole text: the subfolder. A completion that adds to a text ending in
// "/" names a folder the user typed nothing of, so it is refused; a name
// being typed still completes, its "/" included.
gboolean refuse_completing_into_subfolder(GtkEntryCompletion* completion, gchar*, gpointer) {
  GtkWidget* entry = gtk_entry_completion_get_entry(completion);
  return GTK_IS_ENTRY(entry) && g_str_has_suffix(gtk_entry_get_text(GTK_ENTRY(entry)), G_DIR_SEPARATOR_S);
}

// GTK makes the location entry when the user starts typing a path, and it
// takes the focus then.
void hold_location_entry(GtkWindow*, GtkWidget* focus, gpointer) {
  if (!focus || !GTK_IS_ENTRY(focus)) return;
  GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(focus));
  const auto refuse = reinterpret_cast<gpointer>(refuse_completing_into_subfolder);
  if (!completion || g_signal_handler_find(completion, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, refuse, nullptr) != 0) {
    return;
  }
  g_signal_connect(completion, "insert-prefix", G_CALLBACK(refuse_completing_into_subfolder), nullptr);
}

// The file chooser dialog among the toplevel windows that are not `before`,
// when there is exactly one: the dialog a native chooser made just now.
GtkWindow* new_chooser_dialog(GList* before) {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  int count = 0;
  for (GList* at = windows; at; at = at->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(at->data) && !g_list_find(before, at->data)) {
      found = GTK_WINDOW(at->data);
      ++count;
    }
  }
  g_list_free(windows);
  return count == 1 ? found : nullptr;
}

// gtk_file_chooser_native_new for a folder, with the rule above added to
// GTK's own dialog (the one it shows where no desktop portal answers); where
// GTK has no dialog of its own for it in this process, the chooser is GTK's
// as it comes.
GtkFileChooserNative* folder_chooser_new(const char* title, GtkWindow* parent, const char* accept_label,
                                         const char* cancel_label) {
  GList* before = gtk_window_list_toplevels();
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, accept_label, cancel_label);
  GtkWindow* dialog = new_chooser_dialog(before);
  g_list_free(before);
  if (dialog) g_signal_connect(dialog, "set-focus", G_CALLBACK(hold_location_entry), nullptr);
  return chooser;
}

void show(GtkApplication* app, GtkFileChooserAction action, const char* title, const char* accept,
          std::string suggested_name, backend::Dialogs::Answer done) {
  GtkWindow* parent = gtk_application_get_active_window(app);
  if (!parent) {
    GList* windows = gtk_application_get_windows(app);
    parent = windows ? GTK_WINDOW(windows->data) : nullptr;
  }
  GtkFileChooserNative* native = action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                     ? folder_chooser_new(title, parent, accept, "Cancel")
                                     : gtk_file_chooser_native_new(title, parent, action, accept, "Cancel");
  auto* pending = new PendingDialog{native, std::move(done)};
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
