#include "torvane/shell/opener.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "torvane/testkit/temp_folder.hpp"

namespace torvane::shell {
namespace {

// A file manager on the test's own session bus that records what it is asked
// to show; on a thread and main context of its own, as the opener waits.
class FakeFileManager {
 public:
  FakeFileManager() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }
  ~FakeFileManager() {
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  bool owned() const { return owned_; }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    g_autofree const char** uris = nullptr;
    const char* startup = nullptr;
    g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
    {
      std::lock_guard lock(self->mutex_);
      for (const char** uri = uris; *uri; ++uri) self->shown_.emplace_back(*uri);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowFolders'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable VTABLE{on_call, nullptr, nullptr, {}};
    if (bus) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &VTABLE, this,
                                        nullptr, nullptr);
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          nullptr);
      owned_ = reply != nullptr;
    }
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    if (bus) g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<std::string> shown_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

// A session bus of the test's own, and no desktop entries at all, so that no
// handler can be launched for real.
class SystemOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) ::setenv(name, home_.path().c_str(), 1);
    for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) ::setenv(name, (home_ / "none").c_str(), 1);
    FILE* started = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    ASSERT_NE(started, nullptr);
    char address[512] = {};
    const bool read = std::fgets(address, sizeof address, started) && std::fscanf(started, "%d", &bus_pid_) == 1;
    ::pclose(started);
    ASSERT_TRUE(read);
    address[std::strcspn(address, "\n")] = '\0';
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    // The opener's own thread is the main loop's: it opens at once.
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  }
  void TearDown() override {
    g_main_context_release(g_main_context_default());
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }

  testkit::TempFolder home_;
  pid_t bus_pid_ = -1;
};

TEST_F(SystemOpener, FoldersGoToTheFileManagerAsFileUris) {
  FakeFileManager manager;
  ASSERT_TRUE(manager.owned());
  const auto folder = home_ / "Game Folder";
  std::filesystem::create_directories(folder);
  const std::string uri = "file://" + home_.path().string() + "/Game%20Folder";
  auto opener = system_opener();
  for (const std::string& target : {folder.string(), uri}) {
    auto opened = opener->open(target);
    EXPECT_TRUE(opened) << target << ": " << opened.error();
  }
  EXPECT_EQ(manager.shown(), (std::vector<std::string>{uri, uri}));
}

TEST_F(SystemOpener, NothingToOpenWithIsAnErrorText) {
  std::filesystem::create_directories(home_ / "folder");
  auto opener = system_opener();
  // No file manager answers and no desktop entry handles anything.
  for (const std::string& target : {std::string("https://example.com/"), (home_ / "folder").string()}) {
    auto opened = opener->open(target);
    ASSERT_FALSE(opened) << target;
    EXPECT_FALSE(opened.error().empty()) << target;
  }
}

}  // namespace
}  // namespace torvane::shell
