#include "torvane/runtime/notifier.hpp"

#include "torvane/runtime/detail/parked_handler.hpp"
#include "torvane/runtime/detail/parked_waiters.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <list>
#include <mutex>
#include <utility>

namespace torvane::runtime {

struct Notifier::State : std::enable_shared_from_this<Notifier::State> {
  struct Waiter {
    std::uint64_t id;
    detail::ParkedHandler handler;
  };

  std::mutex mutex;
  bool pending = false;
  std::uint64_t next_id = 0;
  std::list<Waiter> waiters;

  template <class Handler>
  void park(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(mutex);
    if (pending) {
      pending = false;
      lock.unlock();
      detail::ParkedHandler(std::move(handler)).complete({});
      return;
    }
    const std::uint64_t id = next_id++;
    detail::abort_on_cancellation(slot, weak_from_this(), id);
    waiters.push_back(Waiter{id, detail::ParkedHandler(std::move(handler))});
  }

  void signal() {
    std::unique_lock lock(mutex);
    if (waiters.empty()) {
      pending = true;
      return;
    }
    detail::ParkedHandler handler = std::move(waiters.front().handler);
    waiters.pop_front();
    lock.unlock();
    handler.complete({});
  }
};

Notifier::Notifier() : state_(std::make_shared<State>()) {}

void Notifier::signal() { state_->signal(); }

// The operation holds the state by plain pointer: a parked task that held
// it strongly would keep it, and itself through it, alive forever. Not a
// coroutine itself, so no co_await temporary holds the initiation (g++ 12
// destroys such temporaries twice).
asio::awaitable<void> Notifier::wait() {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
      [state = state_.get()](auto handler) { state->park(std::move(handler)); }, asio::use_awaitable);
}

}  // namespace torvane::runtime
