#pragma once
// Room kept from one use to the next, for the pieces a job handles one after
// another (chunks, pieces of files): never zero-filled, since every byte
// handed out is written before it is read, and lent out by a pool that lives
// as long as the job, so the room goes when the job does.

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace torvane::client::detail {

class ReusableBuffer {
 public:
  // Room for `size` bytes; what it held before is gone.
  std::span<std::byte> room(std::size_t size) {
    if (size > capacity_) {
      room_.reset();
      room_ = std::make_unique_for_overwrite<std::byte[]>(size);
      capacity_ = size;
    }
    return {room_.get(), size};
  }

 private:
  std::unique_ptr<std::byte[]> room_;
  std::size_t capacity_ = 0;
};

// Lends out one T at a time to whichever job needs one, making another only
// when every one is lent; safe to use from any thread.
template <class T>
class Pool {
 public:
  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<T> item) : pool_(&pool), item_(std::move(item)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (item_) pool_->give_back(std::move(item_));
    }
    T& operator*() const { return *item_; }
    T* operator->() const { return item_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<T> item_;
  };

  Lease lend() {
    std::lock_guard guard(mutex_);
    if (free_.empty()) return Lease(*this, std::make_unique<T>());
    std::unique_ptr<T> item = std::move(free_.back());
    free_.pop_back();
    return Lease(*this, std::move(item));
  }

 private:
  void give_back(std::unique_ptr<T> item) {
    std::lock_guard guard(mutex_);
    free_.push_back(std::move(item));
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> free_;
};

}  // namespace torvane::client::detail
