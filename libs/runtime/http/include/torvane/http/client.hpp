#pragma once
// The HTTP client: one libcurl multi handle driven by the caller's io_context,
// shared by any number of transfers, whose connections it pools per host.
// Copies share one client. A client must not outlive its io_context.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "torvane/base/result.hpp"
#include "torvane/http/error.hpp"
#include "torvane/http/request.hpp"
#include "torvane/http/response.hpp"

namespace torvane::http {

namespace detail {
class Engine;
}

struct ClientOptions {
  std::string user_agent;  // empty: none is sent
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};  // whole request, body included
  std::size_t max_redirects = 10;
  // Off: a redirect answer is the final answer, for the caller to refuse.
  bool follow_redirects = true;
  std::string ca_file;  // a PEM bundle trusted in place of the system's; empty: the system's
};

class Client {
 public:
  // Fails with ErrorKind::Build when the user agent is not a valid header value.
  static Result<Client, Error> create(asio::any_io_executor executor, ClientOptions options = {});

  // Sends the request, follows redirects and receives the whole body. An error
  // answer (400 and up) whose body is cut short or too large arrives with an
  // empty body, for the caller's status checks. Cancelling the awaiting
  // operation (its cancellation slot) removes the transfer, and the send
  // completes with ErrorKind::Aborted.
  asio::awaitable<Result<Response, Error>> send(Request request) const;

 private:
  explicit Client(std::shared_ptr<detail::Engine> engine) : engine_(std::move(engine)) {}
  std::shared_ptr<detail::Engine> engine_;
};

}  // namespace torvane::http
