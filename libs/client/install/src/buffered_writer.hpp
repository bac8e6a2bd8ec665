#pragma once
// Output through a fixed buffer: a write that does not fit into the room left
// first empties the buffer, and a write as large as the buffer goes to the
// file directly.

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>

#include "torvane/sys/file.hpp"

namespace torvane::client::detail {

class BufferedWriter {
 public:
  static constexpr std::size_t CAPACITY = 1024 * 1024;

  explicit BufferedWriter(sys::File& file) : file_(file), buffer_(std::make_unique_for_overwrite<std::byte[]>(CAPACITY)) {}

  sys::SysResult<void> write(std::span<const std::byte> bytes) {
    if (bytes.size() > CAPACITY - used_) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    if (bytes.size() >= CAPACITY) return file_.write_all(bytes);
    if (!bytes.empty()) std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }

  sys::SysResult<void> flush() {
    if (used_ == 0) return {};
    const std::size_t pending = used_;
    used_ = 0;
    return file_.write_all(std::span<const std::byte>(buffer_.get(), pending));
  }

 private:
  sys::File& file_;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace torvane::client::detail
