#include "torvane/shell/page_calls.hpp"

#include <sodium.h>

#include <mutex>

#include <fmt/format.h>

#include "torvane/json/codec.hpp"
#include "torvane/json/value.hpp"
#include "torvane/shell/bridge_script.hpp"

namespace torvane::shell {

namespace {

bool carries_key(const PageMessage& message, std::string_view key) {
  return message.key && message.key->size() == key.size() &&
         sodium_memcmp(message.key->data(), key.data(), key.size()) == 0;
}

// The call's arguments; none given reads as null.
Result<json::Value, std::string> read_arguments(const PageMessage& message) {
  if (message.args_failure) return fail(*message.args_failure);
  if (!message.args) return json::Value();
  auto parsed = json::parse<json::Value>(*message.args);
  if (!parsed) return fail(std::string(parsed.error().message()));
  return std::move(*parsed);
}

// One answer, however many times it is given and whoever drops it last: a
// call whose handler ended without answering is refused rather than left
// waiting.
class AnswerSlot {
 public:
  AnswerSlot(std::unique_ptr<backend::PageAnswer> transport, std::string name)
      : transport_(std::move(transport)), name_(std::move(name)) {}
  ~AnswerSlot() {
    if (transport_) transport_->reject(fmt::format("Command {} ended without an answer", name_));
  }
  void resolve(std::string json) {
    if (auto transport = take()) transport->resolve(std::move(json));
  }
  void reject(std::string text) {
    if (auto transport = take()) transport->reject(std::move(text));
  }

 private:
  std::unique_ptr<backend::PageAnswer> take() {
    std::lock_guard lock(mutex_);
    return std::move(transport_);
  }
  std::mutex mutex_;
  std::unique_ptr<backend::PageAnswer> transport_;
  const std::string name_;
};

class SlotAnswer final : public backend::PageAnswer {
 public:
  explicit SlotAnswer(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}
  void resolve(std::string json) override { slot_->resolve(std::move(json)); }
  void reject(std::string text) override { slot_->reject(std::move(text)); }

 private:
  std::shared_ptr<AnswerSlot> slot_;
};

// An argument of one of the shell's operations, read as T; the error is the
// page's "invalid args" text.
template <class T>
Result<T, std::string> argument(const json::Value& args, std::string_view key, std::string_view command) {
  const json::Value* value = args.find(key);
  if (!value) return fail(fmt::format("invalid args `{}` for command `{}`: missing field `{}`", key, command, key));
  auto read = json::parse<T>(json::to_json(*value));
  if (!read) return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, read.error().message()));
  return std::move(*read);
}

}  // namespace

PageCalls::PageCalls(PermissionTable table, std::string window_label, std::string key)
    : table_(std::move(table)), window_label_(std::move(window_label)), key_(std::move(key)) {}

std::unique_ptr<backend::PageAnswer> PageCalls::handle(const PageMessage& message, std::string_view page_address,
                                                       std::unique_ptr<backend::PageAnswer> answer) {
  if (!carries_key(message, key_)) return answer;
  if (!message.cmd || message.cmd->empty()) {
    answer->reject("A page call needs a command name.");
    return nullptr;
  }
  const std::string& name = *message.cmd;
  const Caller caller{window_label_, window_label_, origin_of(page_address)};
  if (auto allowed = check_permission(table_, name, caller); !allowed) {
    answer->reject(std::move(allowed).error());
    return nullptr;
  }
  auto args = read_arguments(message);
  if (!args) {
    answer->reject(fmt::format("invalid args for command `{}`: {}", name, args.error()));
    return nullptr;
  }
  if (is_shell_operation(name)) {
    run_shell_operation(name, *args, *answer);
    return nullptr;
  }
  auto slot = std::make_shared<AnswerSlot>(std::move(answer), name);
  const bool handled =
      dispatch_ && dispatch_(backend::PageCall{name, std::move(*args), std::make_unique<SlotAnswer>(slot)});
  if (!handled) slot->reject(not_found_text(name));
  return nullptr;
}

void PageCalls::run_shell_operation(std::string_view name, const json::Value& args, backend::PageAnswer& answer) {
  if (name == EVENT_LISTEN) {
    auto event = argument<std::string>(args, "event", name);
    auto handler = event ? argument<std::uint64_t>(args, "handler", name) : Result<std::uint64_t, std::string>(0);
    if (!event) return answer.reject(std::move(event).error());
    if (!handler) return answer.reject(std::move(handler).error());
    return answer.resolve(json::to_json(subscriptions_.listen(std::move(*event), *handler)));
  }
  if (name == EVENT_UNLISTEN) {
    auto event = argument<std::string>(args, "event", name);
    auto id = event ? argument<std::uint64_t>(args, "eventId", name) : Result<std::uint64_t, std::string>(0);
    if (!event) return answer.reject(std::move(event).error());
    if (!id) return answer.reject(std::move(id).error());
    subscriptions_.unlisten(*event, *id);
    return answer.resolve("null");
  }
  // Granted to the page, but not something this shell offers.
  answer.reject(not_found_text(name));
}

}  // namespace torvane::shell
