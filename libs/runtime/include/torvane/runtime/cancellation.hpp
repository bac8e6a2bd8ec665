#pragma once
// Per-operation cancellation of one task. The task runs on the scope's strand
// and its completion is bound to the scope's cancellation slot; cancel() may
// be called from any thread and only posts the emit to that strand, so the
// slot is never touched while the task runs elsewhere. The operation being
// awaited at that moment ends with asio::error::operation_aborted.
//
//   CancelScope scope(ex);
//   asio::co_spawn(scope.executor(), task(), scope.bind(asio::use_awaitable));
//
// Keep the scope until the task has ended: its slot lives in the scope.

#include <asio/any_io_executor.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <memory>
#include <utility>

namespace torvane::runtime {

class CancelScope {
 public:
  using executor_type = asio::strand<asio::any_io_executor>;

  explicit CancelScope(asio::any_io_executor ex) : state_(std::make_shared<State>(asio::make_strand(ex))) {}

  executor_type executor() const { return state_->strand; }

  template <class Token>
  auto bind(Token&& token) const {
    return asio::bind_cancellation_slot(state_->signal.slot(), std::forward<Token>(token));
  }

  void cancel(asio::cancellation_type type = asio::cancellation_type::terminal) const {
    asio::post(state_->strand, [state = state_, type] { state->signal.emit(type); });
  }

 private:
  struct State {
    explicit State(executor_type s) : strand(std::move(s)) {}
    executor_type strand;
    asio::cancellation_signal signal;
  };
  std::shared_ptr<State> state_;
};

}  // namespace torvane::runtime
