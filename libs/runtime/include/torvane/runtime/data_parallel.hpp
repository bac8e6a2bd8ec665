#pragma once
// The data-parallel pool (work stealing), entered from a blocking-pool thread,
// which takes part in the work and returns when all of it is done. Never
// enter it from an io_context thread: the caller blocks.

#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <utility>

namespace torvane::runtime {

class DataParallelPool {
 public:
  DataParallelPool();                     // one worker per core
  explicit DataParallelPool(int workers);  // the calling thread counts as one of them
  DataParallelPool(const DataParallelPool&) = delete;
  DataParallelPool& operator=(const DataParallelPool&) = delete;

  int workers() { return arena_.max_concurrency(); }

  // Runs fn inside the pool and returns its result; anything fn throws
  // (including from work it spread over the workers) comes out here.
  template <class F>
  decltype(auto) run(F&& fn) {
    return arena_.execute(std::forward<F>(fn));
  }

  // Runs the functions concurrently and returns when all have ended.
  template <class... F>
  void invoke(F&&... fns) {
    arena_.execute([&] { tbb::parallel_invoke(std::forward<F>(fns)...); });
  }

 private:
  tbb::task_arena arena_;
};

// The process's pool, made on first use.
DataParallelPool& default_data_parallel_pool();

}  // namespace torvane::runtime
