#pragma once
// run_blocking: hands a function to the blocking pool and resumes the awaiting
// task with what it returned. A function that breaks down (raises a Panic, or
// lets any other exception escape) does not take the process with it: the
// awaiter receives BrokeDown with the text, and turns it into its own
// "... task panicked" error.

#include "torvane/base/panic.hpp"
#include "torvane/base/result.hpp"

#include <asio/awaitable.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace torvane::runtime {

struct BrokeDown {
  std::string text;
  friend bool operator==(const BrokeDown&, const BrokeDown&) = default;
};

// What the awaiter of run_blocking(fn) receives: fn's own return value (a
// Result stays a Result, nested inside) or BrokeDown.
template <class T>
using Blocking = Result<T, BrokeDown>;

namespace detail {

// Runs fn, turning anything it throws into BrokeDown. Every blocking task and
// every worker of a parallel pass ends up here, so the rule is in one place.
template <class F, class R = std::invoke_result_t<F&>>
Blocking<R> invoke_catching(F& fn) {
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(fn);
      return {};
    } else {
      return Blocking<R>(std::in_place, std::invoke(fn));
    }
  } catch (const Panic& broken) {
    return fail(BrokeDown{broken.text()});
  } catch (const std::exception& escaped) {
    return fail(BrokeDown{escaped.what()});
  } catch (...) {
    return fail(BrokeDown{"unknown exception"});
  }
}

}  // namespace detail

// `pool` is the blocking pool's executor (Runtime::blocking_executor()). The
// awaiting task resumes on its own executor. The wait cannot be cancelled:
// the function always runs to its end.
//
// g++ 12 destroys a lambda with captures, or a brace-initialised aggregate,
// twice when it is a temporary inside a co_await expression. Name it first:
//   auto job = [files = std::move(files)] { ... };
//   auto outcome = co_await run_blocking(pool, std::move(job));
template <class Executor, class F>
asio::awaitable<Blocking<std::invoke_result_t<std::decay_t<F>&>>> run_blocking(Executor pool, F&& fn) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Blocking<R>)>(
      [pool](auto handler, auto task) {
        auto back = asio::make_work_guard(asio::get_associated_executor(handler));
        auto owned = std::make_unique<decltype(task)>(std::move(task));
        asio::post(pool, [handler = std::move(handler), owned = std::move(owned), back = std::move(back)]() mutable {
          Blocking<R> outcome = detail::invoke_catching(*owned);
          // What the function holds (a lock, say) is released before the
          // awaiter goes on.
          owned.reset();
          auto resume = back.get_executor();
          asio::post(resume, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
            std::move(handler)(std::move(outcome));
          });
        });
      },
      asio::use_awaitable, std::decay_t<F>(std::forward<F>(fn)));
}

}  // namespace torvane::runtime
