#pragma once
// The page's subscriptions to back-end events, and the scripts that hand an
// event to them. Used on the main thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::shell {

class EventSubscriptions {
 public:
  // Subscribes the page's handler `handler` (the user script's id) to
  // `event`; the new subscription's id.
  std::uint64_t listen(std::string event, std::uint64_t handler);
  // Ends a subscription; an unknown one is no error.
  void unlisten(std::string_view event, std::uint64_t id);
  // A new page: the old page's subscriptions are gone.
  void clear() { subscriptions_.clear(); }

  // The script that delivers `payload_json` (one JSON value) to every
  // subscriber of `event`, or empty when there is none.
  std::string delivery_script(std::string_view event, std::string_view payload_json) const;

 private:
  struct Subscription {
    std::uint64_t id = 0;
    std::string event;
    std::uint64_t handler = 0;
  };
  std::vector<Subscription> subscriptions_;
  std::uint64_t next_id_ = 1;
};

}  // namespace torvane::shell
