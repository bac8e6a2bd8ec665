#pragma once
// The asynchronous runtime: one io_context run by a few threads, where every
// task is a coroutine, and beside it a separate pool for blocking work (file
// work never runs on the io_context threads).

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

namespace torvane::runtime {

struct RuntimeOptions {
  std::size_t io_threads = 2;
  std::size_t blocking_threads = 8;
};

using IoExecutor = asio::io_context::executor_type;
// Type-erased, so that whoever holds a handle to the blocking pool (a job, the
// launcher state) can be given any pool, also a test's own.
using BlockingExecutor = asio::any_io_executor;

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // stops and joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the io threads; the blocking pool runs from construction. Starting
  // twice, or after stop(), is a broken invariant.
  void start();
  // Ends all work at once: pending handlers of both pools are abandoned.
  void stop();
  // Waits for every thread of both pools to end (after stop()).
  void join();
  // Lets queued and running work end, then joins: returns once no task is
  // left, so a task parked on a wait that never ends keeps it waiting.
  void shutdown();

  asio::io_context& io() { return io_; }
  IoExecutor io_executor() { return io_.get_executor(); }
  BlockingExecutor blocking_executor() { return blocking_.get_executor(); }

 private:
  RuntimeOptions options_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<IoExecutor>> keep_running_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace torvane::runtime
