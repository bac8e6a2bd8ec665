#pragma once
// The native side of the page bridge: the user script with this page load's
// key, the script message handler "torvane" with reply, the calls held
// unanswered because they came without the key, and the engine's event sink.
// Main thread only, except for the event sink and the answers.

#include <deque>
#include <memory>
#include <string>

#include "torvane/backend/state/shell.hpp"
#include "torvane/shell/app_context.hpp"
#include "torvane/shell/page_calls.hpp"

typedef struct _JSCValue JSCValue;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace torvane::shell {

// Reads one message as the script message handler receives it: the object
// the user script posted, copied out of the page into the shell's own
// script context, where nothing the page defined can run. Anything but an
// object carries no key.
PageMessage read_page_message(JSCValue* value);

class Bridge : public std::enable_shared_from_this<Bridge> {
  struct Private {};

 public:
  // A content manager with the bridge in place, under a fresh key.
  static std::shared_ptr<Bridge> create(const AppContext& context);
  Bridge(Private, const AppContext& context);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // For the web view, which must be made with it.
  WebKitUserContentManager* content_manager() const { return content_; }
  // The view whose page the calls come from and the events go to.
  void attach(WebKitWebView* view) { view_ = view; }
  void set_dispatcher(PageDispatcher dispatch) { calls_.set_dispatcher(std::move(dispatch)); }

  // The page is gone with its web process: a new key and user script for
  // the next load, and the old page's subscriptions forgotten.
  void renew_key();

  // Delivers events to the page's subscriptions on the main thread; usable
  // from any thread.
  std::shared_ptr<backend::EventSink> event_sink();
  // The same on the main thread.
  void deliver(const std::string& event, const std::string& payload);

  // Calls without the key wait here unanswered; beyond this many the oldest
  // is let go (its promise then resolves with undefined).
  static constexpr std::size_t MAX_HELD_CALLS = 16;

 private:
  friend struct BridgeSignals;
  void on_message(const PageMessage& message, std::unique_ptr<backend::PageAnswer> answer);
  void install_user_script();

  PageCalls calls_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::deque<std::unique_ptr<backend::PageAnswer>> held_;
};

}  // namespace torvane::shell
