#include "torvane/shell/bridge.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>

#include <fmt/core.h>

#include "torvane/json/codec.hpp"
#include "torvane/shell/bridge_script.hpp"
#include "torvane/shell/main_thread.hpp"
#include "torvane/shell/navigation.hpp"

namespace torvane::shell {

namespace {

// The reply of one message, answered from any thread: the reply value is
// made on the main thread in the message's own JavaScript context. Dropped
// unanswered, the reply goes too, which resolves the page's promise with
// undefined.
class ScriptReply final : public backend::PageAnswer {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReply() override {
    if (reply_) send({});
  }
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  void resolve(std::string json) override { send(fmt::format("{{\"value\":{}}}", json)); }
  void reject(std::string text) override { send(fmt::format("{{\"error\":{}}}", json::to_json(text))); }

 private:
  // An empty envelope releases the reply without answering.
  void send(std::string envelope) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (!reply) return;
    run_on_main([reply, context, envelope = std::move(envelope)] {
      if (!envelope.empty()) {
        g_autoptr(JSCValue) value = jsc_value_new_string(context, envelope.c_str());
        webkit_script_message_reply_return_value(reply, value);
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class PageEvents final : public backend::EventSink {
 public:
  explicit PageEvents(std::weak_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}
  Result<void, std::string> emit(std::string_view event, std::string_view payload_json) override;

 private:
  std::weak_ptr<Bridge> bridge_;
};

// The text of a string field, whole (a NUL inside it included).
std::optional<std::string> string_field(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) field = jsc_value_object_get_property(object, name);
  if (!field || !jsc_value_is_string(field)) return std::nullopt;
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(field);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data ? data : "", size);
}

}  // namespace

PageMessage read_page_message(JSCValue* value) {
  PageMessage message;
  if (!value || !jsc_value_is_object(value)) return message;
  message.key = string_field(value, "key");
  message.cmd = string_field(value, "cmd");
  g_autoptr(JSCValue) args = jsc_value_object_get_property(value, "args");
  if (!args || jsc_value_is_undefined(args)) return message;
  JSCContext* context = jsc_value_get_context(value);
  g_autofree char* json = jsc_value_to_json(args, 0);
  if (json) {
    message.args = json;
    return message;
  }
  // A cycle, a BigInt: the reason is the context's exception, taken from it
  // so that it does not linger there.
  JSCException* exception = jsc_context_get_exception(context);
  message.args_failure = exception ? jsc_exception_get_message(exception) : "they are not JSON";
  jsc_context_clear_exception(context);
  return message;
}

struct BridgeSignals {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* bridge = static_cast<Bridge*>(data);
    auto answer = std::make_unique<ScriptReply>(reply, jsc_value_get_context(value));
    bridge->on_message(read_page_message(value), std::move(answer));
    return TRUE;  // the reply is ours to answer, now or later
  }
};

Result<void, std::string> PageEvents::emit(std::string_view event, std::string_view payload_json) {
  if (bridge_.expired()) return fail(std::string("the window is gone"));
  run_on_main([bridge = bridge_, event = std::string(event), payload = std::string(payload_json)] {
    if (auto alive = bridge.lock()) alive->deliver(event, payload);
  });
  return {};
}

std::shared_ptr<Bridge> Bridge::create(const AppContext& context) {
  return std::make_shared<Bridge>(Private{}, context);
}

Bridge::Bridge(Private, const AppContext& context)
    : calls_(context.permissions, std::string(context.window.label), new_bridge_key()),
      content_(webkit_user_content_manager_new()) {
  const std::string handler(MESSAGE_HANDLER);
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(BridgeSignals::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(), nullptr);
  install_user_script();
}

Bridge::~Bridge() {
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(content_);
}

void Bridge::install_user_script() {
  // Our page only, in its top frame, before the page's own scripts.
  const std::string origin_pattern = fmt::format("{}*", PAGE_ORIGIN);
  const char* allowed[] = {origin_pattern.c_str(), nullptr};
  const std::string source = bridge_user_script(calls_.key());
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_remove_all_scripts(content_);
  webkit_user_content_manager_add_script(content_, script);
}

void Bridge::renew_key() {
  calls_.set_key(new_bridge_key());
  calls_.subscriptions().clear();
  install_user_script();
}

std::shared_ptr<backend::EventSink> Bridge::event_sink() { return std::make_shared<PageEvents>(weak_from_this()); }

void Bridge::on_message(const PageMessage& message, std::unique_ptr<backend::PageAnswer> answer) {
  const char* address = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  auto dropped = calls_.handle(message, address ? address : "", std::move(answer));
  if (!dropped) return;
  fmt::print(stderr, "torvane: dropped a page call that did not carry the bridge key\n");
  held_.push_back(std::move(dropped));
  if (held_.size() > MAX_HELD_CALLS) held_.pop_front();
}

void Bridge::deliver(const std::string& event, const std::string& payload) {
  if (!view_) return;
  const std::string script = calls_.subscriptions().delivery_script(event, payload);
  if (script.empty()) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace torvane::shell
