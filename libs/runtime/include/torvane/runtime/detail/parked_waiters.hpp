#pragma once
// How a parked wait ends early: a cancellation of its operation takes the
// waiter out of its owner's list and resumes it with operation_aborted. An
// owner (the shared state of a Notifier or a TestClock) keeps its waiters in
// `waiters`, a std::list of entries with an `id` and a `handler`, guarded by
// its `mutex`.

#include "torvane/runtime/detail/parked_handler.hpp"

#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace torvane::runtime::detail {

// Takes the waiter `id` out, if it is still parked, and resumes it aborted.
template <class Waiter>
void abort_waiter(std::mutex& mutex, std::list<Waiter>& waiters, std::uint64_t id) {
  std::unique_lock lock(mutex);
  for (auto it = waiters.begin(); it != waiters.end(); ++it) {
    if (it->id != id) continue;
    ParkedHandler handler = std::move(it->handler);
    waiters.erase(it);
    lock.unlock();
    handler.complete(asio::error::operation_aborted);
    return;
  }
}

// Lets a cancellation through `slot` abort the waiter `id` of `owner`, for as
// long as the owner lives.
template <class Slot, class Owner>
void abort_on_cancellation(Slot& slot, std::weak_ptr<Owner> owner, std::uint64_t id) {
  if (!slot.is_connected()) return;
  slot.assign([owner = std::move(owner), id](asio::cancellation_type) {
    if (auto alive = owner.lock()) abort_waiter(alive->mutex, alive->waiters, id);
  });
}

}  // namespace torvane::runtime::detail
