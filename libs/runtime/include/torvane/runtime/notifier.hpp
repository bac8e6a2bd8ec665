#pragma once
// A change notification whose pending signals merge: while nobody waits it
// keeps at most one signal, and the next wait consumes it at once; a signal
// given while a task waits wakes that task (the longest-waiting one, if
// several). Signalling never blocks and may come from any thread.

#include <asio/awaitable.hpp>

#include <memory>

namespace torvane::runtime {

class Notifier {
 public:
  Notifier();

  void signal();
  // Ends at the next signal (or a pending one). A cancelled wait ends with
  // asio::error::operation_aborted and leaves any later signal pending.
  asio::awaitable<void> wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace torvane::runtime
