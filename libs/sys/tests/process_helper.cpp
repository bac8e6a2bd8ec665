// The program the process tests start.
//   probe <file>           writes what it was started with into <file>
//   window <kind> <file>   shows an X11 window of the given kind, writes
//                          <file> once it is up, and exits 0 on WM_DELETE_WINDOW
//   thread-after-main      ends its main thread and goes on in another one
//                          until it is killed
// Window kinds: "plain" (mapped, takes WM_DELETE_WINDOW), "listed" (not
// mapped, named in the root's _NET_CLIENT_LIST as a window manager would),
// "transient" (a dialog of another window), "no-delete" (without the protocol).

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

constexpr int USAGE = 2;
constexpr int NO_DISPLAY = 3;
constexpr int DISPLAY_GONE = 4;

bool write_whole(const std::string& path, const std::string& text) {
  // Written beside and renamed, so the test never reads half of it.
  std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(part.c_str(), path.c_str()) == 0;
}

std::string open_descriptors() {
  std::string list;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return "?";
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(folder)) continue;
    if (!list.empty()) list += ' ';
    list += entry->d_name;
  }
  ::closedir(folder);
  return list;
}

int probe(const std::string& report_path) {
  std::ostringstream report;
  report << "fds " << open_descriptors() << '\n';
  char folder[4096];
  report << "cwd " << (::getcwd(folder, sizeof folder) != nullptr ? folder : "?") << '\n';
  report << "ids " << ::getpid() << ' ' << ::getpgrp() << ' ' << ::getsid(0) << '\n';
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("TORVANE_PROBE_")) report << "env " << *entry << '\n';
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) report << line << '\n';
  }
  return write_whole(report_path, report.str()) ? 0 : 1;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  xcb_atom_t found = XCB_ATOM_NONE;
  if (reply != nullptr) found = reply->atom;
  std::free(reply);
  return found;
}

void set_property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                  std::uint32_t value) {
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 32, 1, &value);
}

int window(std::string_view kind, const std::string& ready_path) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) return NO_DISPLAY;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
  xcb_atom_t delete_window = atom(connection, "WM_DELETE_WINDOW");

  xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 64, 64, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  set_property(connection, window, atom(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
               static_cast<std::uint32_t>(::getpid()));
  if (kind != "no-delete") set_property(connection, window, protocols, XCB_ATOM_ATOM, delete_window);
  if (kind == "transient") set_property(connection, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, screen->root);
  if (kind == "listed") {
    set_property(connection, screen->root, atom(connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, window);
  } else {
    xcb_map_window(connection, window);
  }
  // A round trip: everything above has reached the display.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  if (!write_whole(ready_path, "ready\n")) return 1;

  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    bool close = false;
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
      close = message->type == protocols && message->data.data32[0] == delete_window;
    }
    std::free(event);
    if (close) {
      xcb_disconnect(connection);
      return 0;
    }
  }
  xcb_disconnect(connection);
  return DISPLAY_GONE;
}

// What a program does whose main thread returns through pthread_exit: the
// process lives on in its other threads.
int thread_after_main() {
  std::thread([] {
    for (;;) ::pause();
  }).detach();
  ::syscall(SYS_exit, 0);  // the calling thread only, unlike exit()
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "probe") return probe(argv[2]);
  if (argc == 4 && std::string_view(argv[1]) == "window") return window(argv[2], argv[3]);
  if (argc == 2 && std::string_view(argv[1]) == "thread-after-main") return thread_after_main();
  return USAGE;
}
