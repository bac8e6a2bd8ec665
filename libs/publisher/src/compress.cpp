#include "torvane/publisher/compress.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // a context's allocator and its size
#include <sys/mman.h>
#include <zstd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "compressors.hpp"
#include "torvane/base/panic.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/sys/file.hpp"

namespace torvane::publisher {
namespace detail {
namespace {

PublisherError changed_error(const BuildFile& file, std::string why) {
  return PublisherError(fmt::format("{} changed while it was being published", file.disk_path.string()),
                        {std::move(why)});
}

// zstd's allocations: its tables (megabytes) in mappings of their own, so a
// freed context gives its memory back to the system whatever malloc keeps;
// anything small from malloc. Each block starts with a header that gives its
// length, keeping zstd's alignment.
constexpr std::size_t HEADER = 64;
constexpr std::size_t MAPPED_FROM = 1 << 20;

void* allocate(void*, std::size_t size) {
  const std::size_t total = size + HEADER;
  void* block = nullptr;
  if (total >= MAPPED_FROM) {
    block = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
  } else {
    block = std::malloc(total);
    if (block == nullptr) return nullptr;
  }
  *static_cast<std::size_t*>(block) = total;
  return static_cast<char*>(block) + HEADER;
}

void release_block(void*, void* address) {
  if (address == nullptr) return;
  void* block = static_cast<char*>(address) - HEADER;
  const std::size_t total = *static_cast<std::size_t*>(block);
  if (total >= MAPPED_FROM) {
    ::munmap(block, total);
  } else {
    std::free(block);
  }
}

constexpr ZSTD_customMem OWN_MEMORY{allocate, release_block, nullptr};

ZstdContext* new_context() {
  ZSTD_CCtx* context = ZSTD_createCCtx_advanced(OWN_MEMORY);
  if (!context) panic("zstd returned null pointer when creating new context");
  return context;
}

struct ContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

void check(std::size_t code) {
  if (ZSTD_isError(code)) panic(fmt::format("zstd compression of in-memory buffer: {}", ZSTD_getErrorName(code)));
}

// What compress_bytes makes: the level on default settings, the whole input
// in one call into a buffer of the compression bound, the default frame.
std::string compress_frame(ZSTD_CCtx* context, const std::vector<std::byte>& bytes, int level) {
  check(ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters));
  check(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level));
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t written = ZSTD_compress2(context, frame.data(), frame.size(), bytes.data(), bytes.size());
  check(written);
  frame.resize(written);
  frame.shrink_to_fit();
  return frame;
}

}  // namespace

Result<std::string, PublisherError> compress_chunk_with(ZstdContext* context, const BuildFile& file,
                                                        std::uint64_t offset, std::uint32_t size,
                                                        std::string_view hash, int level) {
  const std::string shown = file.disk_path.string();
  auto opened = sys::File::open(file.disk_path, sys::OpenMode::Read);
  if (!opened) return fail(PublisherError::from_system("open " + shown, opened.error().code()));
  std::vector<std::byte> bytes(size);
  auto read = opened->read_at(offset, bytes);
  if (!read) return fail(PublisherError::from_system("read " + shown, read.error().code()));
  if (*read < size) return fail(changed_error(file, "it is shorter than when it was scanned"));
  if (core::blake3_hex(bytes) != hash) return fail(changed_error(file, "its bytes no longer match the scan"));
  return compress_frame(context, bytes, level);
}

std::uint64_t compression_workspace(std::uint32_t size, int level) {
  return ZSTD_estimateCCtxSize_usingCParams(ZSTD_getCParams(level, size, 0));
}

Compressors::Compressors(asio::any_io_executor executor, std::uint64_t limit) : limit_(limit), wake_(executor) {
  wake_.expires_at(asio::steady_timer::time_point::max());
}

Compressors::~Compressors() {
  for (ZstdContext* context : idle_contexts_) ZSTD_freeCCtx(context);
}

asio::awaitable<std::optional<Compressors::Lease>> Compressors::acquire(std::uint32_t size, int level,
                                                                        const bool& stopped) {
  const std::uint64_t need = compression_workspace(size, level);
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
  while (!stopped && !(line_.front() == ticket && (busy_ == 0 || busy_ + need <= limit_))) {
    co_await wake_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  if (stopped) co_return std::nullopt;
  ZstdContext* context = take_idle(need);
  if (context == nullptr) context = new_context();
  const Lease lease{context, need, std::max<std::uint64_t>(need, ZSTD_sizeof_CCtx(context))};
  busy_ += lease.charged;
  trim_idle();
  co_return lease;
}

void Compressors::release(Lease lease, bool healthy) {
  busy_ -= lease.charged;
  const std::uint64_t held = ZSTD_sizeof_CCtx(lease.context);
  if (healthy && busy_ + idle_ + held <= limit_) {
    idle_contexts_.push_back(lease.context);
    idle_ += held;
  } else {
    ZSTD_freeCCtx(lease.context);
  }
  wake_.cancel();
}

void Compressors::wake_all() { wake_.cancel(); }

// The smallest idle context whose tables fit without holding more than twice
// what they need, else the largest smaller one (it grows), else none. A much
// larger context would keep its tables for the smaller chunk and take room
// from compressions that could run beside it.
ZstdContext* Compressors::take_idle(std::uint64_t need) {
  auto fitting = idle_contexts_.end();
  auto growing = idle_contexts_.end();
  for (auto it = idle_contexts_.begin(); it != idle_contexts_.end(); ++it) {
    const std::uint64_t held = ZSTD_sizeof_CCtx(*it);
    if (held >= need && held <= 2 * need) {
      if (fitting == idle_contexts_.end() || held < ZSTD_sizeof_CCtx(*fitting)) fitting = it;
    } else if (held < need) {
      if (growing == idle_contexts_.end() || held > ZSTD_sizeof_CCtx(*growing)) growing = it;
    }
  }
  const auto best = fitting != idle_contexts_.end() ? fitting : growing;
  if (best == idle_contexts_.end()) return nullptr;
  ZstdContext* context = *best;
  idle_ -= ZSTD_sizeof_CCtx(context);
  idle_contexts_.erase(best);
  return context;
}

// Idle contexts go, largest first, while everything held is over the budget.
void Compressors::trim_idle() {
  while (busy_ + idle_ > limit_ && !idle_contexts_.empty()) {
    auto largest = std::max_element(idle_contexts_.begin(), idle_contexts_.end(), [](ZstdContext* a, ZstdContext* b) {
      return ZSTD_sizeof_CCtx(a) < ZSTD_sizeof_CCtx(b);
    });
    idle_ -= ZSTD_sizeof_CCtx(*largest);
    ZSTD_freeCCtx(*largest);
    idle_contexts_.erase(largest);
  }
}

}  // namespace detail

Result<std::string, PublisherError> compress_chunk(const BuildFile& file, std::uint64_t offset, std::uint32_t size,
                                                   std::string_view hash, int level) {
  const std::unique_ptr<ZSTD_CCtx, detail::ContextFree> context(detail::new_context());
  return detail::compress_chunk_with(context.get(), file, offset, size, hash, level);
}

}  // namespace torvane::publisher
