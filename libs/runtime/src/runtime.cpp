#include "torvane/runtime/runtime.hpp"

#include "torvane/base/panic.hpp"

#include <algorithm>

namespace torvane::runtime {

Runtime::Runtime(RuntimeOptions options)
    : options_(options),
      io_(static_cast<int>(std::max<std::size_t>(options.io_threads, 1))),
      keep_running_(asio::make_work_guard(io_)),
      blocking_(std::max<std::size_t>(options.blocking_threads, 1)) {}

Runtime::~Runtime() {
  stop();
  join();
}

void Runtime::start() {
  if (started_ || stopped_) panic("runtime started twice");
  started_ = true;
  const std::size_t count = std::max<std::size_t>(options_.io_threads, 1);
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { io_.run(); });
}

void Runtime::stop() {
  stopped_ = true;
  keep_running_.reset();
  io_.stop();
  blocking_.stop();
}

void Runtime::join() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  blocking_.join();
}

void Runtime::shutdown() {
  stopped_ = true;
  keep_running_.reset();
  join();
}

}  // namespace torvane::runtime
