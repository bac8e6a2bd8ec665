#pragma once
// Waiting on the first of several events: first_of(a, b, ...) ends when the
// first of the awaitables ends successfully, cancels the others and waits for
// them to wind down. Its value is a std::variant whose index names the winner
// (std::monostate for an awaitable<void>). An event that throws does not win;
// if all throw, the last exception comes out.

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <utility>

namespace torvane::runtime {

template <class First, class... Rest>
  requires(sizeof...(Rest) > 0)
auto first_of(asio::awaitable<First> first, asio::awaitable<Rest>... rest) {
  using namespace asio::experimental::awaitable_operators;
  return (std::move(first) || ... || std::move(rest));
}

}  // namespace torvane::runtime
