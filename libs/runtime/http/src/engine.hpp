#pragma once
// The libcurl multi handle on Asio. libcurl handles must never be used from two
// threads at once, so everything that touches them (socket and timer events,
// adding, finishing, cancelling) runs on one strand; a cancellation handler
// only posts there. libcurl's sockets are watched through duplicates of their
// descriptors, released when libcurl closes them (other descriptors than its
// connections, when it stops watching them).

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <curl/curl.h>

#include <memory>
#include <unordered_map>
#include <utility>

#include "torvane/base/result.hpp"
#include "torvane/http/client.hpp"
#include "transfer.hpp"

namespace torvane::http::detail {

struct WatchedSocket;

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  static Result<std::shared_ptr<Engine>, Error> create(asio::any_io_executor executor, ClientOptions options);
  Engine(asio::any_io_executor executor, ClientOptions options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Sends one request without following redirects, receiving its body into
  // `body`; completes with void(Result<Response, Error>).
  template <class Token>
  auto perform(const Request& request, std::string body, Token&& token);

  const ClientOptions& options() const { return settings_.options; }

 private:
  template <class Handler>
  class CompletionFor;
  struct CancelTransfer;

  void start(const std::shared_ptr<Transfer>& transfer);
  void cancel(const std::shared_ptr<Transfer>& transfer);
  void complete(Transfer& transfer, Result<Response, Error> outcome);
  void act(curl_socket_t fd, int events);
  void finish_done_transfers();

  int on_socket(curl_socket_t fd, int what);
  void on_timer(long timeout_ms);
  void close_socket(curl_socket_t fd);
  void watch(const std::shared_ptr<WatchedSocket>& socket);
  void on_ready(const std::shared_ptr<WatchedSocket>& socket, int event, const asio::error_code& ec);
  void park(curl_socket_t fd);
  void forget(curl_socket_t fd);

  static int socket_callback(CURL* easy, curl_socket_t fd, int what, void* engine, void* socket_data);
  static int timer_callback(CURLM* multi, long timeout_ms, void* engine);
  static int close_socket_callback(void* engine, curl_socket_t fd);

  asio::any_io_executor executor_;
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  ClientSettings settings_;
  CURLM* multi_ = nullptr;
  bool adding_ = false;    // inside curl_multi_add_handle
  bool due_now_ = false;   // libcurl asked, while adding, to be called at once
  std::unordered_map<curl_socket_t, std::shared_ptr<WatchedSocket>> sockets_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
};

template <class Handler>
class Engine::CompletionFor final : public Completion {
 public:
  CompletionFor(Handler handler, const asio::any_io_executor& fallback)
      : handler_(std::move(handler)),
        slot_(asio::get_associated_cancellation_slot(handler_)),
        work_(asio::get_associated_executor(handler_, fallback)) {}

  auto& slot() { return slot_; }

  // The slot is cleared on the handler's own executor, where its signal is emitted.
  void finish(Result<Response, Error> outcome) override {
    auto executor = work_.get_executor();
    asio::post(executor, [handler = std::move(handler_), slot = slot_, outcome = std::move(outcome)]() mutable {
      if (slot.is_connected()) slot.clear();
      std::move(handler)(std::move(outcome));
    });
    work_.reset();
  }

 private:
  Handler handler_;
  asio::associated_cancellation_slot_t<Handler> slot_;
  asio::executor_work_guard<asio::associated_executor_t<Handler, asio::any_io_executor>> work_;
};

struct Engine::CancelTransfer {
  std::weak_ptr<Engine> engine;
  std::weak_ptr<Transfer> transfer;

  void operator()(asio::cancellation_type type) const {
    if (type == asio::cancellation_type::none) return;
    auto self = engine.lock();
    if (!self) return;
    asio::post(self->strand_, [self, weak = transfer] {
      if (auto t = weak.lock()) self->cancel(t);
    });
  }
};

template <class Token>
auto Engine::perform(const Request& request, std::string body, Token&& token) {
  auto transfer = std::make_shared<Transfer>();
  auto configured = configure(*transfer, request, settings_, std::move(body));
  return asio::async_initiate<Token, void(Result<Response, Error>)>(
      [self = shared_from_this(), configured = std::move(configured)](auto handler,
                                                                       std::shared_ptr<Transfer> t) mutable {
        auto completion = std::make_unique<CompletionFor<decltype(handler)>>(std::move(handler), self->executor_);
        if (!configured) {
          completion->finish(fail(std::move(configured).error()));
          return;
        }
        if (completion->slot().is_connected()) {
          completion->slot().template emplace<CancelTransfer>(CancelTransfer{self, t});
        }
        t->completion = std::move(completion);
        asio::post(self->strand_, [self, t] { self->start(t); });
      },
      token, std::move(transfer));
}

}  // namespace torvane::http::detail
