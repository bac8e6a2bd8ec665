#include "torvane/publisher/compress.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // the allocator of a context, and its size
#include <sys/mman.h>
#include <zstd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "torvane/base/panic.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/sys/file.hpp"

namespace torvane::publisher {
namespace {

PublisherError changed_error(const BuildFile& file, std::string why) {
  return PublisherError(fmt::format("{} changed while it was being published", file.disk_path.string()),
                        {std::move(why)});
}

// zstd's allocations for one context: its tables (megabytes, touched whole)
// mapped on their own and unmapped on free; anything small from malloc.
// Each block starts with a header that says which, keeping zstd's alignment.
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

void release(void*, void* address) {
  if (address == nullptr) return;
  void* block = static_cast<char*>(address) - HEADER;
  const std::size_t total = *static_cast<std::size_t*>(block);
  if (total >= MAPPED_FROM) {
    ::munmap(block, total);
  } else {
    std::free(block);
  }
}

constexpr ZSTD_customMem OWN_MEMORY{allocate, release, nullptr};

struct ContextFree {
  void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};

void check(std::size_t code) {
  if (ZSTD_isError(code)) panic(fmt::format("zstd compression of in-memory buffer: {}", ZSTD_getErrorName(code)));
}

// What compress_bytes makes: a fresh context at `level`, the whole input in
// one call into a buffer of the compression bound, the default frame.
std::string compress_frame(const std::vector<std::byte>& bytes, int level) {
  const std::unique_ptr<ZSTD_CCtx, ContextFree> ctx(ZSTD_createCCtx_advanced(OWN_MEMORY));
  if (!ctx) panic("zstd returned null pointer when creating new context");
  check(ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, level));
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t written = ZSTD_compress2(ctx.get(), frame.data(), frame.size(), bytes.data(), bytes.size());
  check(written);
  frame.resize(written);
  frame.shrink_to_fit();
  return frame;
}

}  // namespace

Result<std::string, PublisherError> compress_chunk(const BuildFile& file, std::uint64_t offset, std::uint32_t size,
                                                   std::string_view hash, int level) {
  const std::string shown = file.disk_path.string();
  auto opened = sys::File::open(file.disk_path, sys::OpenMode::Read);
  if (!opened) return fail(PublisherError::from_system("open " + shown, opened.error().code()));
  std::vector<std::byte> bytes(size);
  auto read = opened->read_at(offset, bytes);
  if (!read) return fail(PublisherError::from_system("read " + shown, read.error().code()));
  if (*read < size) return fail(changed_error(file, "it is shorter than when it was scanned"));
  if (core::blake3_hex(bytes) != hash) return fail(changed_error(file, "its bytes no longer match the scan"));
  return compress_frame(bytes, level);
}

std::uint64_t compression_workspace(std::uint32_t size, int level) {
  return ZSTD_estimateCCtxSize_usingCParams(ZSTD_getCParams(level, size, 0));
}

}  // namespace torvane::publisher
