#pragma once
// A completion handler put aside until an event, or a cancellation, ends the
// operation. It keeps its executor busy meanwhile (so run() does not return
// under a waiting task) and is always resumed by a post to that executor,
// never inline on the thread that completes it.

#include <asio/associated_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <memory>
#include <system_error>
#include <utility>

namespace torvane::runtime::detail {

class ParkedHandler {
 public:
  template <class Handler>
  explicit ParkedHandler(Handler handler) : impl_(std::make_unique<Impl<Handler>>(std::move(handler))) {}

  // Resumes the handler with `code`; at most once.
  void complete(std::error_code code) {
    if (auto impl = std::move(impl_)) impl->complete(code);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void complete(std::error_code code) = 0;
  };

  template <class Handler>
  struct Impl final : Base {
    explicit Impl(Handler h) : work(asio::make_work_guard(asio::get_associated_executor(h))), handler(std::move(h)) {}
    void complete(std::error_code code) override {
      asio::post(work.get_executor(), [h = std::move(handler), code]() mutable { std::move(h)(code); });
      work.reset();
    }
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
    Handler handler;
  };

  std::unique_ptr<Base> impl_;
};

}  // namespace torvane::runtime::detail
