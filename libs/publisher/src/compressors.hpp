#pragma once
// The zstd contexts of one publish's uploads. A context is used again by
// later chunks, which spares them clearing fresh tables (a fifth of the time
// of a 4 MiB chunk); the contexts in use and those kept idle stay within a
// memory budget, and a compression waits until the tables it needs fit.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/error_chain.hpp"
#include "torvane/base/result.hpp"
#include "torvane/publisher/scan.hpp"

struct ZSTD_CCtx_s;

namespace torvane::publisher::detail {

using ZstdContext = ZSTD_CCtx_s;

// compress_chunk with `context`, which is set back to its defaults first.
Result<std::string, PublisherError> compress_chunk_with(ZstdContext* context, const BuildFile& file,
                                                        std::uint64_t offset, std::uint32_t size,
                                                        std::string_view hash, int level);

// The memory one compression of `size` bytes at `level` works in.
std::uint64_t compression_workspace(std::uint32_t size, int level);

// Used on one strand; a leased context is used by one blocking job at a time.
class Compressors {
 public:
  struct Lease {
    ZstdContext* context = nullptr;
    std::uint64_t need = 0;     // what the admission counted
    std::uint64_t charged = 0;  // what the context holds or will, whichever is more
  };

  Compressors(asio::any_io_executor executor, std::uint64_t limit);
  ~Compressors();
  Compressors(const Compressors&) = delete;
  Compressors& operator=(const Compressors&) = delete;

  // Waits its turn until the tables for `size` bytes fit beside those in use
  // (one always runs); none when `stopped` was set meanwhile.
  asio::awaitable<std::optional<Lease>> acquire(std::uint32_t size, int level, const bool& stopped);
  // A context whose compression broke down is freed, not kept.
  void release(Lease lease, bool healthy);
  // Wakes every waiter, to see that the stream stopped.
  void wake_all();

 private:
  ZstdContext* take_idle(std::uint64_t need);
  void trim_idle();

  const std::uint64_t limit_;
  std::uint64_t busy_ = 0;  // charged to the leases out
  std::uint64_t idle_ = 0;  // held by the idle contexts
  std::vector<ZstdContext*> idle_contexts_;
  std::uint64_t next_ticket_ = 0;
  std::deque<std::uint64_t> line_;  // the waiting compressions' tickets, in order
  asio::steady_timer wake_;
};

}  // namespace torvane::publisher::detail
