#include "torvane/publisher/chunk_frames.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // a context's allocator and the size of its tables
#include <sys/mman.h>
#include <zstd.h>

#include <fmt/format.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "torvane/base/panic.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/sys/file.hpp"

namespace torvane::publisher {
namespace {

constexpr int SMALLEST_CLASS = 10;
constexpr int LARGEST_CLASS = 32;

// zstd's tables and the rooms, 64 KiB and more, are mappings of their own,
// so a freed compressor gives its memory back to the system at once, where
// malloc would keep what it freed between other blocks; anything smaller
// comes from malloc. Blocks of 8 MiB and more, the tables of chunks over
// 512 KiB, sit on huge pages: the tables are read at random, so with small
// pages nearly every lookup misses the TLB, and a new compressor takes a
// fault for every 4 KiB. Each block starts with a header that gives its
// length, keeping zstd's alignment.
constexpr std::size_t HEADER = 64;
constexpr std::size_t MAPPED_FROM = 64 << 10;
constexpr std::size_t HUGE_PAGE = 2 << 20;
constexpr std::size_t HUGE_FROM = 4 * HUGE_PAGE;
constexpr std::size_t SMALL_PAGE = 4096;

std::size_t round_up(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

// What a block of `size` bytes takes from the system.
std::size_t block_length(std::size_t size) {
  const std::size_t total = size + HEADER;
  if (total >= HUGE_FROM) return round_up(total, HUGE_PAGE);
  if (total >= MAPPED_FROM) return round_up(total, SMALL_PAGE);
  return total;
}

void* map_block(std::size_t length) {
  if (length < HUGE_FROM) {
    void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
  // One huge page more than asked, then the ends trimmed to huge-page bounds.
  void* raw = ::mmap(nullptr, length + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = round_up(start, HUGE_PAGE);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + HUGE_PAGE;
  if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  void* block = reinterpret_cast<void*>(aligned);
  ::madvise(block, length, MADV_HUGEPAGE);
  return block;
}

void* allocate(void*, std::size_t size) {
  const std::size_t length = block_length(size);
  void* block = length >= MAPPED_FROM ? map_block(length) : std::malloc(length);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = length;
  return static_cast<char*>(block) + HEADER;
}

void release_block(void*, void* address) {
  if (address == nullptr) return;
  void* block = static_cast<char*>(address) - HEADER;
  const std::size_t length = *static_cast<std::size_t*>(block);
  if (length >= MAPPED_FROM) {
    ::munmap(block, length);
  } else {
    std::free(block);
  }
}

constexpr ZSTD_customMem OWN_MEMORY{allocate, release_block, nullptr};

void check(std::size_t code) {
  if (ZSTD_isError(code)) panic(fmt::format("zstd compression of in-memory buffer: {}", ZSTD_getErrorName(code)));
}

PublisherError changed_error(const std::filesystem::path& path, std::string why) {
  return PublisherError(fmt::format("{} changed while it was being published", path.string()), {std::move(why)});
}

std::size_t class_bytes(int size_class) { return std::size_t{1} << size_class; }

}  // namespace

int size_class(std::uint32_t size) {
  if (size <= class_bytes(SMALLEST_CLASS)) return SMALLEST_CLASS;
  return static_cast<int>(std::bit_width(size - 1));
}

std::uint64_t compressor_footprint(int size_class, int level) {
  const std::size_t bytes = class_bytes(size_class);
  return block_length(ZSTD_estimateCCtxSize_usingCParams(ZSTD_getCParams(level, bytes, 0))) + block_length(bytes) +
         block_length(ZSTD_compressBound(bytes));
}

void ChunkCompressor::FreeRoom::operator()(std::byte* room) const { release_block(nullptr, room); }

ChunkCompressor::Room ChunkCompressor::make_room(std::size_t size) {
  auto* room = static_cast<std::byte*>(allocate(nullptr, size));
  if (room == nullptr) throw std::bad_alloc();
  return Room(room);
}

ChunkCompressor::ChunkCompressor(int size_class, int level)
    : size_class_(size_class),
      level_(level),
      chunk_room_(make_room(class_bytes(size_class))),
      frame_capacity_(ZSTD_compressBound(class_bytes(size_class))),
      frame_room_(make_room(frame_capacity_)),
      context_(ZSTD_createCCtx_advanced(OWN_MEMORY)) {
  if (context_ == nullptr) panic("zstd returned null pointer when creating new context");
}

ChunkCompressor::~ChunkCompressor() { ZSTD_freeCCtx(context_); }

std::string ChunkCompressor::compress(std::span<const std::byte> bytes) {
  if (bytes.size() > class_bytes(size_class_)) panic("chunk larger than its compressor's class");
  check(ZSTD_CCtx_reset(context_, ZSTD_reset_session_and_parameters));
  check(ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, level_));
  const std::size_t written = ZSTD_compress2(context_, frame_room_.get(), frame_capacity_, bytes.data(), bytes.size());
  check(written);
  // The frame leaves in a string of its own length; the room stays for the next chunk.
  return std::string(reinterpret_cast<const char*>(frame_room_.get()), written);
}

Result<std::string, PublisherError> ChunkCompressor::compress_chunk(const std::filesystem::path& path,
                                                                    std::uint64_t offset, std::uint32_t size,
                                                                    std::string_view hash) {
  if (size > class_bytes(size_class_)) panic("chunk larger than its compressor's class");
  const std::string shown = path.string();
  auto opened = sys::File::open(path, sys::OpenMode::Read);
  if (!opened) return fail(PublisherError::from_system("open " + shown, opened.error().code()));
  const std::span<std::byte> bytes(chunk_room_.get(), size);
  auto read = opened->read_at(offset, bytes);
  if (!read) return fail(PublisherError::from_system("read " + shown, read.error().code()));
  if (*read < size) return fail(changed_error(path, "it is shorter than when it was scanned"));
  if (core::blake3_hex(bytes) != hash) return fail(changed_error(path, "its bytes no longer match the scan"));
  return compress(bytes);
}

CompressorShelf::CompressorShelf(int level, std::uint64_t limit)
    : level_(level), limit_(limit), idle_by_class_(LARGEST_CLASS - SMALLEST_CLASS + 1) {}

CompressorShelf::~CompressorShelf() = default;

std::uint64_t CompressorShelf::cost(int size_class) const { return compressor_footprint(size_class, level_); }

std::size_t CompressorShelf::idle_count() const {
  std::size_t count = 0;
  for (const auto& idle : idle_by_class_) count += idle.size();
  return count;
}

std::vector<std::unique_ptr<ChunkCompressor>>& CompressorShelf::idle_of(int size_class) {
  return idle_by_class_[static_cast<std::size_t>(size_class - SMALLEST_CLASS)];
}

void CompressorShelf::free_idle(int size_class) {
  idle_of(size_class).pop_back();
  idle_ -= cost(size_class);
}

std::unique_ptr<ChunkCompressor> CompressorShelf::take(std::uint32_t size) {
  const int wanted = size_class(size);
  if (auto idle = take_idle(wanted)) return idle;
  const std::uint64_t need = cost(wanted);
  // What may go to make room for it: the idle compressors of every smaller
  // class, largest first, then those of the next class up, whose tables are
  // only twice its own.
  std::vector<int> freeable_classes;
  for (int smaller = wanted - 1; smaller >= SMALLEST_CLASS; --smaller) freeable_classes.push_back(smaller);
  if (wanted < LARGEST_CLASS) freeable_classes.push_back(wanted + 1);
  std::uint64_t freeable = 0;
  for (int candidate : freeable_classes) freeable += idle_of(candidate).size() * cost(candidate);
  if (busy_ + idle_ - freeable + need > limit_) {
    // A larger class's tables and rooms hold this chunk too, and its frames
    // are the same: better than waiting, and nothing is freed for it.
    for (int larger = wanted + 1; larger <= LARGEST_CLASS; ++larger) {
      if (auto idle = take_idle(larger)) return idle;
    }
    if (busy_ > 0) return nullptr;
  }
  for (int candidate : freeable_classes) {
    while (!idle_of(candidate).empty() && busy_ + idle_ + need > limit_) free_idle(candidate);
  }
  busy_ += need;
  return std::make_unique<ChunkCompressor>(wanted, level_);
}

std::unique_ptr<ChunkCompressor> CompressorShelf::take_idle(int size_class) {
  auto& idle = idle_of(size_class);
  if (idle.empty()) return nullptr;
  std::unique_ptr<ChunkCompressor> compressor = std::move(idle.back());
  idle.pop_back();
  const std::uint64_t held = cost(size_class);
  idle_ -= held;
  busy_ += held;
  return compressor;
}

void CompressorShelf::give_back(std::unique_ptr<ChunkCompressor> compressor, bool healthy) {
  const std::uint64_t held = cost(compressor->size_class());
  busy_ -= held;
  if (healthy && compressor->level() == level_ && busy_ + idle_ + held <= limit_) {
    idle_of(compressor->size_class()).push_back(std::move(compressor));
    idle_ += held;
  }
}

}  // namespace torvane::publisher
