#pragma once
// The zstd compressors of one publish's uploads, kept by chunk-size class on
// one shelf (chunk_frames.hpp) so later chunks use them again, within a
// memory budget; a compression waits its turn until its compressor fits.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "torvane/publisher/chunk_frames.hpp"

namespace torvane::publisher::detail {

// Used on one strand; a compressor handed out is used by one blocking job at
// a time. At most `at_once` are handed out: a compression beyond the cores
// would hold its compressor's memory while it waits for one.
class Compressors {
 public:
  Compressors(asio::any_io_executor executor, int level, std::uint64_t limit, std::size_t at_once);
  Compressors(const Compressors&) = delete;
  Compressors& operator=(const Compressors&) = delete;

  // Waits until a compressor for `size` bytes fits beside those in use (one
  // always runs) and fewer than `at_once` are out; none when `stopped` was
  // set meanwhile. Compressions take their compressors in the order they
  // asked, except that the first in line, while it waits for room, may be
  // passed by as many later ones that fit as there are compressors at once:
  // a large chunk waiting for room does not leave the cores idle, and waits
  // a bounded time.
  asio::awaitable<std::unique_ptr<ChunkCompressor>> acquire(std::uint32_t size, const bool& stopped);
  // A compressor whose compression broke down is freed, not kept.
  void release(std::unique_ptr<ChunkCompressor> compressor, bool healthy);
  // Wakes every waiter, to see that the stream stopped.
  void wake_all();

 private:
  bool may_pass_first();

  CompressorShelf shelf_;
  const std::size_t at_once_;
  std::size_t out_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::deque<std::uint64_t> line_;  // the waiting compressions' tickets, in order
  std::uint64_t passed_ticket_ = 0;  // the first in line when it was last passed
  std::size_t passes_ = 0;           // and how often it was
  asio::steady_timer wake_;
};

}  // namespace torvane::publisher::detail
