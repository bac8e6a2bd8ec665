#include "torvane/shell/event_subscriptions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "torvane/json/codec.hpp"
#include "torvane/shell/bridge_script.hpp"

namespace torvane::shell {

std::uint64_t EventSubscriptions::listen(std::string event, std::uint64_t handler) {
  const std::uint64_t id = next_id_++;
  subscriptions_.push_back({id, std::move(event), handler});
  return id;
}

void EventSubscriptions::unlisten(std::string_view event, std::uint64_t id) {
  std::erase_if(subscriptions_,
                [&](const Subscription& subscription) { return subscription.id == id && subscription.event == event; });
}

std::string EventSubscriptions::delivery_script(std::string_view event, std::string_view payload_json) const {
  // JSON text is a JavaScript expression, so the payload goes in as it is.
  std::string script;
  for (const Subscription& subscription : subscriptions_) {
    if (subscription.event != event) continue;
    script += fmt::format("window.{}.deliver({}, {{\"event\":{},\"id\":{},\"payload\":{}}});\n",
                          BRIDGE_GLOBAL, subscription.handler, json::to_json(subscription.event), subscription.id, payload_json);
  }
  return script;
}

}  // namespace torvane::shell
