#include "window_close.hpp"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace torvane::sys::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds on what one close request reads of a display.
constexpr std::uint32_t MAX_WINDOWS = 4096;
constexpr std::uint32_t MAX_PROTOCOLS = 64;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

class Display {
 public:
  Display(const std::string& name, Clock::time_point deadline)
      : connection_(xcb_connect(name.c_str(), nullptr)), deadline_(deadline) {}
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  ~Display() { xcb_disconnect(connection_); }

  bool usable() const { return xcb_connection_has_error(connection_) == 0; }
  xcb_connection_t* get() const { return connection_; }

  // The reply to a request, waiting no longer than the deadline; none for an
  // error reply, a broken connection or a display that did not answer.
  template <class Reply>
  ReplyPtr<Reply> reply(unsigned int sequence) {
    xcb_flush(connection_);
    void* answer = wait(sequence);
    return ReplyPtr<Reply>(static_cast<Reply*>(answer));
  }

  // Whether a request without a reply succeeded. Only meaningful once a
  // later request has been answered.
  bool succeeded(unsigned int sequence) {
    void* answer = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection_, sequence, &answer, &error) == 0) return false;
    bool ok = error == nullptr && usable();
    std::free(answer);
    std::free(error);
    return ok;
  }

 private:
  void* wait(unsigned int sequence) {
    for (;;) {
      void* answer = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (xcb_poll_for_reply(connection_, sequence, &answer, &error) != 0) {
        if (error != nullptr) {
          std::free(error);
          std::free(answer);
          return nullptr;
        }
        return answer;  // null when the connection broke
      }
      if (!usable()) return nullptr;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return nullptr;
      pollfd ready{xcb_get_file_descriptor(connection_), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR) return nullptr;
    }
  }

  xcb_connection_t* connection_;
  Clock::time_point deadline_;
};

struct Atoms {
  xcb_atom_t protocols = XCB_ATOM_NONE;
  xcb_atom_t delete_window = XCB_ATOM_NONE;
  xcb_atom_t pid = XCB_ATOM_NONE;
  xcb_atom_t client_list = XCB_ATOM_NONE;
};

// Only atoms the display already knows: a window can hold no property of an
// atom that does not exist yet, and none is created on the server.
std::optional<Atoms> intern_atoms(Display& display) {
  const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_PID", "_NET_CLIENT_LIST"};
  unsigned int sequences[4];
  for (int i = 0; i < 4; ++i) {
    sequences[i] =
        xcb_intern_atom(display.get(), 1, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]).sequence;
  }
  xcb_atom_t found[4];
  for (int i = 0; i < 4; ++i) {
    auto reply = display.reply<xcb_intern_atom_reply_t>(sequences[i]);
    if (!reply) return std::nullopt;
    found[i] = reply->atom;
  }
  return Atoms{found[0], found[1], found[2], found[3]};
}

unsigned int ask_property(Display& display, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                          std::uint32_t length) {
  return xcb_get_property(display.get(), 0, window, property, type, 0, length).sequence;
}

// The 32-bit values of a property of the given type; none when it is absent
// or of another form.
std::optional<std::vector<std::uint32_t>> values_of(const xcb_get_property_reply_t& reply, xcb_atom_t type) {
  if (reply.type != type || reply.format != 32) return std::nullopt;
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(&reply));
  auto count = static_cast<std::size_t>(xcb_get_property_value_length(&reply)) / 4;
  return std::vector<std::uint32_t>(values, values + count);
}

// The window manager's client list, when it keeps one.
std::optional<std::vector<xcb_window_t>> client_list(Display& display, const Atoms& atoms, xcb_window_t root) {
  if (atoms.client_list == XCB_ATOM_NONE) return std::nullopt;
  auto reply = display.reply<xcb_get_property_reply_t>(
      ask_property(display, root, atoms.client_list, XCB_ATOM_WINDOW, MAX_WINDOWS));
  if (!reply) return std::nullopt;
  return values_of(*reply, XCB_ATOM_WINDOW);
}

std::vector<xcb_window_t> mapped_children(Display& display, xcb_window_t root) {
  auto tree = display.reply<xcb_query_tree_reply_t>(xcb_query_tree(display.get(), root).sequence);
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  auto count = std::min<std::size_t>(static_cast<std::size_t>(xcb_query_tree_children_length(tree.get())), MAX_WINDOWS);
  std::vector<unsigned int> asked;
  asked.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    asked.push_back(xcb_get_window_attributes(display.get(), children[i]).sequence);
  }
  std::vector<xcb_window_t> mapped;
  for (std::size_t i = 0; i < count; ++i) {
    auto attributes = display.reply<xcb_get_window_attributes_reply_t>(asked[i]);
    if (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED) mapped.push_back(children[i]);
  }
  return mapped;
}

// The windows among `candidates` that a close request is for.
std::vector<xcb_window_t> closable_windows(Display& display, const Atoms& atoms,
                                           std::span<const xcb_window_t> candidates,
                                           std::span<const std::uint32_t> pids) {
  struct Asked {
    unsigned int pid, transient, protocols;
  };
  std::vector<Asked> asked;
  asked.reserve(candidates.size());
  for (xcb_window_t window : candidates) {
    asked.push_back({ask_property(display, window, atoms.pid, XCB_ATOM_CARDINAL, 1),
                     ask_property(display, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_ANY, 1),
                     ask_property(display, window, atoms.protocols, XCB_ATOM_ATOM, MAX_PROTOCOLS)});
  }
  std::vector<xcb_window_t> closable;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto pid = display.reply<xcb_get_property_reply_t>(asked[i].pid);
    auto transient = display.reply<xcb_get_property_reply_t>(asked[i].transient);
    auto protocols = display.reply<xcb_get_property_reply_t>(asked[i].protocols);
    if (!pid || !transient || !protocols || transient->type != XCB_ATOM_NONE) continue;
    auto owner = values_of(*pid, XCB_ATOM_CARDINAL);
    if (!owner || owner->empty() || !std::binary_search(pids.begin(), pids.end(), owner->front())) continue;
    auto listed = values_of(*protocols, XCB_ATOM_ATOM);
    if (!listed || std::find(listed->begin(), listed->end(), atoms.delete_window) == listed->end()) continue;
    closable.push_back(candidates[i]);
  }
  return closable;
}

std::size_t send_delete(Display& display, const Atoms& atoms, std::span<const xcb_window_t> windows) {
  std::vector<unsigned int> sent;
  sent.reserve(windows.size());
  for (xcb_window_t window : windows) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atoms.protocols;
    message.data.data32[0] = atoms.delete_window;
    message.data.data32[1] = XCB_CURRENT_TIME;
    sent.push_back(xcb_send_event_checked(display.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                                          reinterpret_cast<const char*>(&message))
                       .sequence);
  }
  // Answered in order: once this is, every request before it has been.
  unsigned int barrier = xcb_get_input_focus(display.get()).sequence;
  if (!display.reply<xcb_get_input_focus_reply_t>(barrier)) return 0;
  return static_cast<std::size_t>(
      std::count_if(sent.begin(), sent.end(), [&](unsigned int sequence) { return display.succeeded(sequence); }));
}

}  // namespace

std::size_t send_window_close(const std::string& name, std::span<const std::uint32_t> pids,
                              Clock::time_point deadline, const std::atomic<bool>& abandoned) {
  Display display(name, deadline);
  if (!display.usable() || abandoned) return 0;
  auto atoms = intern_atoms(display);
  if (!atoms || atoms->protocols == XCB_ATOM_NONE || atoms->delete_window == XCB_ATOM_NONE ||
      atoms->pid == XCB_ATOM_NONE) {
    return 0;
  }
  std::vector<xcb_window_t> targets;
  for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(display.get())); roots.rem > 0; xcb_screen_next(&roots)) {
    xcb_window_t root = roots.data->root;
    auto windows = client_list(display, *atoms, root);
    if (!windows) windows = mapped_children(display, root);
    auto closable = closable_windows(display, *atoms, *windows, pids);
    targets.insert(targets.end(), closable.begin(), closable.end());
  }
  if (targets.empty() || abandoned) return 0;
  return send_delete(display, *atoms, targets);
}

}  // namespace torvane::sys::detail
