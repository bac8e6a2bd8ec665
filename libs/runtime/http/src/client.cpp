/*
 * Takes a request to its final answer, through the redirects on the way. Sending starts a
 * coroutine that first turns away requests that failed to build or break their https rule, then
 * loops: the engine performs one hop, and Redirects decides whether another follows. One deadline
 * and one receive buffer serve all hops.
 */
#include "torvane/http/client.hpp"

#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>

#include "engine.hpp"
#include "redirects.hpp"

namespace torvane::http {
namespace {

using Clock = std::chrono::steady_clock;

// The whole-request limit covers every redirect taken, not each one alone.
std::optional<std::chrono::milliseconds> time_left(Clock::time_point deadline) {
  // Rounded up, so 0.4 ms left still gives a limit of 1 ms, never zero.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left <= std::chrono::milliseconds(0)) return std::nullopt;
  return left;
}

asio::awaitable<Result<Response, Error>> send_with(std::shared_ptr<detail::Engine> engine, Request request) {
  if (request.failed()) co_return fail(*request.error());
  if (request.only_https() && request.url().scheme() != "https") {
    co_return fail(Error(ErrorKind::Build, "could not build the request", request.url().text(),
                         {"the address must use https"}));
  }
  const bool unlimited = request.unlimited_time();
  auto deadline = Clock::now() + request.time_limit().value_or(engine->options().timeout);
  std::string body = request.take_receive_buffer();
  for (std::size_t followed = 0;; ++followed) {
    if (!unlimited) {
      auto left = time_left(deadline);
      if (!left) {
        co_return fail(Error(ErrorKind::Timeout, "request to " + request.url().text() + " timed out",
                             request.url().text(), {"the time limit ran out while following redirects"}));
      }
      // Each hop gets only what remains: with a 120 s limit and 30 s spent, the next has 90 s.
      request.timeout(*left);
    }
    auto answer = co_await engine->perform(request, std::move(body), asio::use_awaitable);
    if (!answer || !engine->options().follow_redirects) co_return std::move(answer);
    auto next = Redirects::next(request, *answer, followed, engine->options().max_redirects);
    // A failed result is a redirect that cannot be followed; an empty optional means this answer
    // is final.
    if (!next) co_return fail(std::move(next).error());
    if (!*next) co_return std::move(answer);
    body = answer->take_body();  // the redirect's own body goes; its room is kept
    request = std::move(**next);
  }
}

}  // namespace

Result<Client, Error> Client::create(asio::any_io_executor executor, ClientOptions options) {
  auto engine = detail::Engine::create(std::move(executor), std::move(options));
  if (!engine) return fail(std::move(engine).error());
  return Client(std::move(*engine));
}

asio::awaitable<Result<Response, Error>> Client::send(Request request) const {
  // The coroutine gets its own share of the engine, so it does not depend on this Client staying
  // alive.
  return send_with(engine_, std::move(request));
}

}  // namespace torvane::http
