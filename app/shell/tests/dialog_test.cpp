// The system's folder chooser under Xvfb, driven as a user drives it: from
// the keyboard (Ctrl+L, the folder's path, Enter) and with the pointer (a
// folder in the list, then "Choose"). No desktop portal answers here, so the
// chooser is GTK's own dialog, in this process.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "torvane/backend/state/shell.hpp"
#include "torvane/shell/dialogs.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The home folder this process was started with (see main).
testkit::TempFolder* home = nullptr;

// Key presses GTK has handled so far (see main): typing waits for its own.
int keys_handled = 0;

// Runs the main loop until `done` holds or `limit` has passed.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

GtkWindow* shown_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* at = windows; at; at = at->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(at->data) && gtk_widget_get_mapped(GTK_WIDGET(at->data))) {
      found = GTK_WINDOW(at->data);
    }
  }
  g_list_free(windows);
  return found;
}

// The first widget under `widget` (itself included) that `wanted` accepts.
GtkWidget* find_widget(GtkWidget* widget, const std::function<bool(GtkWidget*)>& wanted) {
  if (wanted(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* at = children; at && !found; at = at->next) found = find_widget(GTK_WIDGET(at->data), wanted);
  g_list_free(children);
  return found;
}

// The row of `model` that has `name` in one of its text columns, or null.
GtkTreePath* row_naming(GtkTreeModel* model, const std::string& name) {
  GtkTreeIter iter;
  for (bool more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
    for (int column = 0; column < gtk_tree_model_get_n_columns(model); ++column) {
      if (gtk_tree_model_get_column_type(model, column) != G_TYPE_STRING) continue;
      g_autofree char* text = nullptr;
      gtk_tree_model_get(model, &iter, column, &text, -1);
      if (text && name == text) return gtk_tree_model_get_path(model, &iter);
    }
  }
  return nullptr;
}

// A build folder as a studio uploads it: the launch file and many more
// beside its one subfolder, which GTK's folder chooser lists alone. Listing
// the files takes GTK a while, as a real build does.
fs::path build_folder() {
  const fs::path folder = home->path() / "build-1.x";
  if (fs::exists(folder)) return folder;
  testkit::write_file(folder / "launch.x86_64", "#!/bin/sh\n");
  for (int file = 0; file < 2000; ++file) testkit::write_file(folder / ("asset-" + std::to_string(file) + ".pak"), "");
  testkit::write_file(folder / "data" / "level-1.pack", "level");
  return folder;
}

class FolderChooser : public testing::Test {
 protected:
  void SetUp() override {
    app_ = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    dialogs_ = native_dialogs(app_);
    dialogs_->pick_folder([this](std::optional<std::string> path) {
      answered_ = true;
      chosen_ = std::move(path);
    });
    ASSERT_TRUE(run_until([&] { return (chooser_ = shown_chooser()) != nullptr; })) << "no chooser was shown";
  }

  // A test that failed halfway leaves its chooser open: cancel it, so that
  // the next test finds only its own.
  void TearDown() override {
    if (chooser_ && !answered_) {
      press(GDK_KEY_Escape);
      run_until([&] { return answered_; }, 10s);
    }
    g_clear_object(&app_);
  }

  void press(guint keyval, GdkModifierType modifiers = static_cast<GdkModifierType>(0)) {
    const int expected = keys_handled + 1;
    ASSERT_TRUE(gtk_test_widget_send_key(GTK_WIDGET(chooser_), keyval, modifiers));
    ASSERT_TRUE(run_until([&] { return keys_handled >= expected; })) << "GTK never took the key";
  }

  // Ctrl+L, then the text, one key each, as fast as GTK takes them. GTK's
  // list of completions is off: while it shows it holds the pointer, the
  // entry loses the focus, and GTK takes the completion it had put in the
  // entry as typed, at moments no test can choose; the entry's own inline
  // completion, which these tests are about, stays as GTK has it.
  void type_location(std::string_view text) {
    press(GDK_KEY_l, GDK_CONTROL_MASK);
    ASSERT_TRUE(run_until([&] { return entry() != nullptr; })) << "Ctrl+L gave no entry";
    gtk_entry_completion_set_popup_completion(gtk_entry_get_completion(entry()), FALSE);
    const int expected = keys_handled + static_cast<int>(text.size());
    for (char c : text) {
      ASSERT_TRUE(gtk_test_widget_send_key(GTK_WIDGET(chooser_), gdk_unicode_to_keyval(static_cast<guchar>(c)),
                                           static_cast<GdkModifierType>(0)));
    }
    ASSERT_TRUE(run_until([&] { return keys_handled >= expected; })) << "GTK never took the keys";
  }

  // The chooser's location entry, while it has the focus.
  GtkEntry* entry() const {
    GtkWidget* focus = gtk_window_get_focus(chooser_);
    return focus && GTK_IS_ENTRY(focus) ? GTK_ENTRY(focus) : nullptr;
  }

  std::string entry_text() const { return entry() ? gtk_entry_get_text(entry()) : "<no entry>"; }

  // Waits until GTK has listed the folder the location entry's text names
  // (its entry completes inline only from a finished listing), so that
  // whatever GTK completes by itself is in the entry when Enter comes.
  void wait_until_entry_rests() {
    const auto resting = [&] {
      GtkEntry* location = entry();
      if (!location) return false;
      gboolean listed = FALSE;
      g_object_get(gtk_entry_get_completion(location), "inline-completion", &listed, nullptr);
      return listed == TRUE;
    };
    ASSERT_TRUE(run_until(resting, 10s)) << "the entry shows \"" << entry_text() << "\"";
  }

  // A click at (x, y) of `widget`: the first button goes down there, stays
  // down until `held` holds (as a hand holds it for a moment), then up.
  void click(GtkWidget* widget, int x, int y, const std::function<bool()>& held) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int at_x = 0;
    int at_y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(widget, toplevel, x, y, &at_x, &at_y));
    GdkWindow* window = gtk_widget_get_window(toplevel);
    const auto none = static_cast<GdkModifierType>(0);
    ASSERT_TRUE(gdk_test_simulate_button(window, at_x, at_y, 1, none, GDK_BUTTON_PRESS));
    const bool took = run_until(held, 10s);
    ASSERT_TRUE(gdk_test_simulate_button(window, at_x, at_y, 1, none, GDK_BUTTON_RELEASE));
    ASSERT_TRUE(took) << "the press on the " << G_OBJECT_TYPE_NAME(widget) << " did nothing";
  }

  // The middle of the row that shows `name` in the chooser's list (in the
  // list's coordinates). The chooser lists the home folder it starts in, a
  // row for each name that does not start with ".", sorts the rows once it
  // is done (when its busy pointer goes), and places them as it draws them.
  void locate_in_list(const std::string& name, GtkTreeView** list, GdkPoint* at) {
    long names = 0;
    for (const auto& entry : fs::directory_iterator(home->path())) names += entry.path().filename().string()[0] != '.';
    GtkTreePath* row = nullptr;
    const auto listed = [&] {
      GtkWidget* found = find_widget(GTK_WIDGET(chooser_), [](GtkWidget* widget) {
        return GTK_IS_TREE_VIEW(widget) && gtk_widget_get_mapped(widget);
      });
      GtkTreeModel* model = found ? gtk_tree_view_get_model(GTK_TREE_VIEW(found)) : nullptr;
      if (!model || gtk_tree_model_iter_n_children(model, nullptr) != names) return false;
      if (gdk_window_get_cursor(gtk_widget_get_window(GTK_WIDGET(chooser_))) != nullptr) return false;
      *list = GTK_TREE_VIEW(found);
      row = row_naming(model, name);
      return row != nullptr;
    };
    ASSERT_TRUE(run_until(listed, 10s)) << "the list never showed " << name;
    bool drawn = false;
    const auto note_draw = +[](GtkWidget*, cairo_t*, bool* drawn) -> gboolean {
      *drawn = true;
      return FALSE;
    };
    const gulong drawing = g_signal_connect_after(*list, "draw", G_CALLBACK(note_draw), &drawn);
    gtk_widget_queue_draw(GTK_WIDGET(*list));
    const bool shown = run_until([&] { return drawn; }, 10s);
    g_signal_handler_disconnect(*list, drawing);
    GdkRectangle cell;
    gtk_tree_view_get_cell_area(*list, row, gtk_tree_view_get_column(*list, 0), &cell);
    gtk_tree_path_free(row);
    ASSERT_TRUE(shown) << "the list was never drawn";
    gtk_tree_view_convert_bin_window_to_widget_coords(*list, cell.x + cell.width / 2, cell.y + cell.height / 2, &at->x,
                                                      &at->y);
  }

  std::optional<std::string> answer() {
    EXPECT_TRUE(run_until([&] { return answered_; }, 10s)) << "the chooser chose nothing";
    return chosen_;
  }

  GtkApplication* app_ = nullptr;
  std::shared_ptr<backend::Dialogs> dialogs_;
  GtkWindow* chooser_ = nullptr;
  bool answered_ = false;
  std::optional<std::string> chosen_;
};

TEST_F(FolderChooser, AnEmptyFolderIsPickedByTypingItsPathAndEnter) {
  const fs::path folder = home->path() / "Games Here";
  fs::create_directories(folder);
  type_location(folder.string());
  wait_until_entry_rests();
  press(GDK_KEY_Return);
  EXPECT_EQ(answer(), folder.string());
}

// GTK completes a folder's name with "/" and, once it has listed that
// folder, would complete on into its only subfolder; Enter must choose the
// folder typed in every case.
struct TypedFolder {
  const char* name;
  const char* typed_after_path;  // what the user types after the folder's path
  guint key_on_completion;       // pressed on GTK's "/" when it is offered, or 0
};

void PrintTo(const TypedFolder& typed, std::ostream* out) { *out << typed.name; }

class FolderWithSubfolder : public FolderChooser, public testing::WithParamInterface<TypedFolder> {};

TEST_P(FolderWithSubfolder, IsPickedByTypingItsPathAndEnter) {
  const fs::path folder = build_folder();
  const std::string path = folder.string();
  type_location(path + GetParam().typed_after_path);
  if (std::string_view(GetParam().typed_after_path).empty()) {
    const auto offered = [&] {
      int start = 0;
      int end = 0;
      return entry_text() == path + "/" && gtk_editable_get_selection_bounds(GTK_EDITABLE(entry()), &start, &end);
    };
    ASSERT_TRUE(run_until(offered, 10s)) << "the entry shows \"" << entry_text() << "\"";
    if (GetParam().key_on_completion != 0) press(GetParam().key_on_completion);
  }
  wait_until_entry_rests();
  const std::string shown = entry_text();
  EXPECT_TRUE(shown == path || shown == path + "/") << "the entry shows \"" << shown << "\"";
  press(GDK_KEY_Return);
  EXPECT_EQ(answer(), path);
}

INSTANTIATE_TEST_SUITE_P(
    Typed, FolderWithSubfolder,
    testing::Values(TypedFolder{"WithItsSlash", "/", 0}, TypedFolder{"WithGtksSlashOffered", "", 0},
                    TypedFolder{"WithGtksSlashTaken", "", GDK_KEY_End}),
    [](const testing::TestParamInfo<TypedFolder>& info) { return std::string(info.param.name); });

TEST_F(FolderChooser, AFolderClickedInTheListIsPickedByChoose) {
  const fs::path folder = build_folder();
  GtkTreeView* list = nullptr;
  GdkPoint row{};
  locate_in_list(folder.filename().string(), &list, &row);
  const auto selected = [&] {
    g_autofree char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser_));
    return path && folder.string() == path;
  };
  click(GTK_WIDGET(list), row.x, row.y, selected);

  GtkWidget* choose = find_widget(GTK_WIDGET(chooser_), [](GtkWidget* widget) {
    return GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), "Choose") == 0;
  });
  ASSERT_NE(choose, nullptr) << "the chooser has no \"Choose\" button";
  GtkAllocation box;
  gtk_widget_get_allocation(choose, &box);
  click(choose, box.width / 2, box.height / 2, [] { return true; });
  EXPECT_EQ(answer(), folder.string());
}

}  // namespace
}  // namespace torvane::shell

namespace {

void count_keys(GdkEvent* event, gpointer) {
  if (event->type == GDK_KEY_PRESS) ++torvane::shell::keys_handled;
  gtk_main_do_event(event);
}

}  // namespace

// The home folder is fixed before GTK (or GLib) first reads it. Key events
// are sent as core X events, which GTK takes only without XInput 2; the
// settings are GTK's defaults, whatever the machine's user chose.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  torvane::shell::home = new torvane::testkit::TempFolder();
  setenv("HOME", torvane::shell::home->path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (torvane::shell::home->path() / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (torvane::shell::home->path() / ".local/share").c_str(), 1);
  setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("GTK_USE_PORTAL", "0", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  if (!gtk_init_check(&argc, &argv)) return 1;
  gdk_event_handler_set(count_keys, nullptr, nullptr);
  const int result = RUN_ALL_TESTS();
  delete torvane::shell::home;
  return result;
}
