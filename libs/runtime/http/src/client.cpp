#include "torvane/http/client.hpp"

#include <asio/use_awaitable.hpp>

#include "engine.hpp"
#include "redirects.hpp"

namespace torvane::http {
namespace {

asio::awaitable<Result<Response, Error>> send_with(std::shared_ptr<detail::Engine> engine, Request request) {
  if (request.failed()) co_return fail(*request.error());
  for (std::size_t followed = 0;; ++followed) {
    auto answer = co_await engine->perform(request, asio::use_awaitable);
    if (!answer) co_return answer;
    auto next = Redirects::next(request, *answer, followed, engine->options().max_redirects);
    if (!next) co_return fail(std::move(next).error());
    if (!*next) co_return answer;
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
  return send_with(engine_, std::move(request));
}

}  // namespace torvane::http
