#pragma once
// Room for the bytes a thread handles one piece after another (a chunk, a
// piece of a file), kept from one use to the next and never zero-filled:
// every byte handed out is written before it is read.

#include <cstddef>
#include <memory>
#include <span>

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

// The calling thread's own buffer for pieces of files.
inline ReusableBuffer& thread_buffer() {
  thread_local ReusableBuffer buffer;
  return buffer;
}

}  // namespace torvane::client::detail
