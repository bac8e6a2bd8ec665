#pragma once
// Every call of the page, from the message to its handler: the bridge key,
// the caller's origin and the permission table decide whether it goes on;
// the shell's event operations are answered here, the application's
// commands go to the dispatcher. Runs on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/backend/state/page_call.hpp"
#include "torvane/shell/event_subscriptions.hpp"
#include "torvane/shell/permissions.hpp"

namespace torvane::shell {

// Hands an application command to its handler; false when no handler knows
// the name (the call is then refused "Command {} not found").
using PageDispatcher = std::function<bool(backend::PageCall call)>;

// One message of the page as the bridge read it, each field absent when the
// message had none of that kind. The arguments are the shell's own JSON text
// of what the page sent, or why that text could not be written.
struct PageMessage {
  std::optional<std::string> key;
  std::optional<std::string> cmd;
  std::optional<std::string> args;
  std::optional<std::string> args_failure;
};

class PageCalls {
 public:
  PageCalls(PermissionTable table, std::string window_label, std::string key);

  const std::string& key() const { return key_; }
  void set_key(std::string key) { key_ = std::move(key); }
  void set_dispatcher(PageDispatcher dispatch) { dispatch_ = std::move(dispatch); }
  EventSubscriptions& subscriptions() { return subscriptions_; }

  // Handles one message of the page at `page_address`. A message without
  // the key is not answered: its answer comes back, for the caller to hold.
  // Every message with the key is answered, one whose arguments cannot be
  // read with the reason.
  [[nodiscard]] std::unique_ptr<backend::PageAnswer> handle(const PageMessage& message,
                                                            std::string_view page_address,
                                                            std::unique_ptr<backend::PageAnswer> answer);

 private:
  void run_shell_operation(std::string_view name, const json::Value& args, backend::PageAnswer& answer);

  PermissionTable table_;
  std::string window_label_;
  std::string key_;
  PageDispatcher dispatch_;
  EventSubscriptions subscriptions_;
};

}  // namespace torvane::shell
