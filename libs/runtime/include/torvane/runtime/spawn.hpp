#pragma once
// Starting tasks. Every task is a coroutine started with co_spawn; these are
// the two ways the rest of the system starts one without awaiting it.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <exception>
#include <string>
#include <utility>

namespace torvane::runtime {

namespace detail {
// Writes the breakdown of a detached task to standard error.
void report_detached_breakdown(const std::string& task, std::exception_ptr error);
}  // namespace detail

// Starts a task nobody awaits. A task that breaks down ends alone; its text
// goes to standard error under `name`, and the process goes on.
template <class Executor>
void spawn_detached(Executor ex, asio::awaitable<void> task, std::string name) {
  asio::co_spawn(ex, std::move(task), [name = std::move(name)](std::exception_ptr error) {
    if (error) detail::report_detached_breakdown(name, error);
  });
}

// Runs a task on `ex` and blocks the calling thread until it ends, giving its
// value or rethrowing what it threw. For threads outside the runtime only
// (the main thread, tests): on an io_context thread it can deadlock.
template <class T, class Executor>
T block_on(Executor ex, asio::awaitable<T> task) {
  return asio::co_spawn(ex, std::move(task), asio::use_future).get();
}

}  // namespace torvane::runtime
