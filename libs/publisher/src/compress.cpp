#include "torvane/publisher/compress.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "compressors.hpp"

namespace torvane::publisher {
namespace detail {

Compressors::Compressors(asio::any_io_executor executor, int level, std::uint64_t limit, std::size_t at_once)
    : shelf_(level, limit), at_once_(std::max<std::size_t>(at_once, 1)), wake_(executor) {
  wake_.expires_at(asio::steady_timer::time_point::max());
}

asio::awaitable<std::unique_ptr<ChunkCompressor>> Compressors::acquire(std::uint32_t size, const bool& stopped) {
  const std::uint64_t ticket = next_ticket_++;
  line_.push_back(ticket);
  // Leaves the line however the wait ends, and lets the next one look.
  struct InLine {
    Compressors& self;
    std::uint64_t ticket;
    ~InLine() {
      self.line_.erase(std::find(self.line_.begin(), self.line_.end(), ticket));
      self.wake_.cancel();
    }
  } in_line{*this, ticket};
  std::unique_ptr<ChunkCompressor> compressor;
  while (!stopped) {
    const bool first = line_.front() == ticket;
    if (out_ < at_once_ && (first || may_pass_first())) compressor = shelf_.take(size);
    if (compressor) {
      ++out_;
      if (!first) ++passes_;
      break;
    }
    co_await wake_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  co_return compressor;
}

bool Compressors::may_pass_first() {
  if (passed_ticket_ != line_.front()) {
    passed_ticket_ = line_.front();
    passes_ = 0;
  }
  return passes_ < at_once_;
}

void Compressors::release(std::unique_ptr<ChunkCompressor> compressor, bool healthy) {
  --out_;
  shelf_.give_back(std::move(compressor), healthy);
  wake_.cancel();
}

void Compressors::wake_all() { wake_.cancel(); }

}  // namespace detail

Result<std::string, PublisherError> compress_chunk(const BuildFile& file, std::uint64_t offset, std::uint32_t size,
                                                   std::string_view hash, int level) {
  ChunkCompressor compressor(size_class(size), level);
  return compressor.compress_chunk(file.disk_path, offset, size, hash);
}

}  // namespace torvane::publisher
