#pragma once
// A job's file work runs on the blocking pool, never on the event loop's
// threads. Work that breaks down there is a broken invariant of the job.

#include <asio/awaitable.hpp>

#include <type_traits>
#include <utility>

#include "torvane/base/panic.hpp"
#include "torvane/runtime/blocking.hpp"
#include "torvane/runtime/runtime.hpp"

namespace torvane::client::detail {

// `work` is named by the caller, not a temporary (see runtime/blocking.hpp),
// and `broke_down` a fixed text.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> file_work(runtime::BlockingExecutor pool, F work, const char* broke_down) {
  auto done = co_await runtime::run_blocking(pool, std::move(work));
  if (!done) panic(broke_down);
  co_return std::move(*done);
}

}  // namespace torvane::client::detail
