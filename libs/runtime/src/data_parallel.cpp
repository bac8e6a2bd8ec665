#include "torvane/runtime/data_parallel.hpp"

namespace torvane::runtime {

DataParallelPool::DataParallelPool() : arena_(tbb::task_arena::automatic) {}

DataParallelPool::DataParallelPool(int workers) : arena_(workers < 1 ? 1 : workers) {}

DataParallelPool& default_data_parallel_pool() {
  static DataParallelPool pool;
  return pool;
}

}  // namespace torvane::runtime
