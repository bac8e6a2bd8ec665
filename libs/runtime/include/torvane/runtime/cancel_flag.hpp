#pragma once
// The shared flag of a running job: the `cancel` command sets it, and the
// job's downloads and per-file work read it. Copies share one flag.

#include <atomic>
#include <memory>

namespace torvane::runtime {

class CancelFlag {
 public:
  CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const { flag_->store(true, std::memory_order_release); }
  bool is_cancelled() const { return flag_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace torvane::runtime
