// The system's folder chooser under Xvfb, driven as a user drives it from
// the keyboard: Ctrl+L, the folder's path, Enter. No desktop portal answers
// here, so the chooser is GTK's own dialog, in this process.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "torvane/shell/dialogs.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The home folder this process was started with (see main).
testkit::TempFolder* home = nullptr;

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

// The text of the chooser's focused entry, when an entry has the focus.
std::optional<std::string> focused_entry_text(GtkWindow* chooser) {
  GtkWidget* focus = gtk_window_get_focus(chooser);
  if (!focus || !GTK_IS_ENTRY(focus)) return std::nullopt;
  return std::string(gtk_entry_get_text(GTK_ENTRY(focus)));
}

TEST(FolderChooser, AFolderIsPickedByTypingItsPathAndEnter) {
  const fs::path folder = home->path() / "Games Here";
  fs::create_directories(folder);
  g_autoptr(GtkApplication) app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  const auto dialogs = native_dialogs(app);
  bool answered = false;
  std::optional<std::string> chosen;
  dialogs->pick_folder([&](std::optional<std::string> path) {
    answered = true;
    chosen = std::move(path);
  });

  GtkWindow* chooser = nullptr;
  ASSERT_TRUE(run_until([&] { return (chooser = shown_chooser()) != nullptr; })) << "no chooser was shown";
  ASSERT_TRUE(gtk_test_widget_send_key(GTK_WIDGET(chooser), GDK_KEY_l, GDK_CONTROL_MASK));
  ASSERT_TRUE(run_until([&] { return focused_entry_text(chooser).has_value(); })) << "Ctrl+L gave no entry";
  for (char c : folder.string()) {
    ASSERT_TRUE(gtk_test_widget_send_key(GTK_WIDGET(chooser), gdk_unicode_to_keyval(static_cast<guchar>(c)),
                                         static_cast<GdkModifierType>(0)));
  }
  // What the entry shows may end in the completion's "/".
  EXPECT_TRUE(run_until([&] { return focused_entry_text(chooser).value_or("").starts_with(folder.string()); }, 10s))
      << "the entry shows \"" << focused_entry_text(chooser).value_or("<no entry>") << "\"";
  ASSERT_TRUE(gtk_test_widget_send_key(GTK_WIDGET(chooser), GDK_KEY_Return, static_cast<GdkModifierType>(0)));
  ASSERT_TRUE(run_until([&] { return answered; }, 10s)) << "Enter chose nothing";
  EXPECT_EQ(chosen, folder.string());
}

}  // namespace
}  // namespace torvane::shell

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
  const int result = RUN_ALL_TESTS();
  delete torvane::shell::home;
  return result;
}
