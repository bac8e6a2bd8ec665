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
  // The event goes in as the text of its JSON, which the page's bridge
  // parses: a string literal is read far faster than the object literal the
  // same text would be, and a snapshot of many games is large.
  std::string script;
  for (const Subscription& subscription : subscriptions_) {
    if (subscription.event != event) continue;
    const std::string event_json = fmt::format("{{\"event\":{},\"id\":{},\"payload\":{}}}",
                                               json::to_json(subscription.event), subscription.id, payload_json);
    script += fmt::format("window.{}.deliver({}, {});\n", BRIDGE_GLOBAL, subscription.handler, json::to_json(event_json));
  }
  return script;
}

}  // namespace torvane::shell
