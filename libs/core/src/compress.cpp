#include "torvane/core/compress.hpp"

#include <fmt/format.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "torvane/base/panic.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/core/validate.hpp"

namespace torvane::core {

namespace {

constexpr std::string_view NULL_CONTEXT = "zstd returned null pointer when creating new context";

struct CCtxFree {
  void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};

void check_compression(std::size_t code) {
  if (ZSTD_isError(code)) panic(fmt::format("zstd compression of in-memory buffer: {}", ZSTD_getErrorName(code)));
}

CoreError zstd_failure(std::size_t code) { return CoreError::decompress(ZSTD_getErrorName(code)); }

}  // namespace

std::vector<std::byte> compress_bytes(std::span<const std::byte> bytes, int level) {
  const std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx(ZSTD_createCCtx());
  if (!ctx) panic(NULL_CONTEXT);
  check_compression(ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, level));
  check_compression(ZSTD_CCtx_loadDictionary(ctx.get(), nullptr, 0));
  std::vector<std::byte> out(ZSTD_compressBound(bytes.size()));
  const std::size_t written = ZSTD_compress2(ctx.get(), out.data(), out.size(), bytes.data(), bytes.size());
  check_compression(written);
  out.resize(written);
  return out;
}

std::vector<std::byte> compress_chunk(sys::Mapping data, std::uint64_t offset, std::uint32_t size, int level) {
  if (offset > data.size() || size > data.size() - offset) panic("chunk lies outside its file's data");
  return compress_bytes(data.bytes().subspan(offset, size), level);
}

namespace {

// Room for the first step of a frame decoded in steps.
constexpr std::size_t FIRST_STEP = std::size_t{256} << 10;
// A frame decoded in steps may not make zstd keep a window larger than the
// largest chunk.
constexpr int WINDOW_LOG_MAX = 26;
static_assert((std::size_t{1} << WINDOW_LOG_MAX) == MAX_CHUNK_SIZE);

std::string_view zstd_text(ZSTD_ErrorCode code) { return ZSTD_getErrorString(code); }

}  // namespace

ChunkDecoder::ChunkDecoder() : ctx_(ZSTD_createDCtx()) {
  if (!ctx_) panic(NULL_CONTEXT);
  (void)ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax, WINDOW_LOG_MAX);
}

ChunkDecoder::~ChunkDecoder() {
  ZSTD_freeDCtx(ctx_);
  std::free(room_);
}

void ChunkDecoder::reserve(std::size_t bytes, std::size_t keep) {
  if (bytes <= capacity_) return;
  // Without bytes to keep, nothing needs copying: free first, so that the
  // old and the new room are never held at once.
  if (keep == 0) {
    std::free(room_);
    room_ = nullptr;
    capacity_ = 0;
  }
  void* grown = std::realloc(room_, bytes);
  if (grown == nullptr) throw std::bad_alloc();
  room_ = static_cast<std::byte*>(grown);
  capacity_ = bytes;
}

// The common case: a single frame that declares exactly the expected size,
// decoded with one call into room of that size.
Result<std::size_t, CoreError> ChunkDecoder::decode_whole(std::span<const std::byte> frame, std::uint32_t size) {
  reserve(std::max<std::size_t>(size, 1), 0);
  const std::size_t produced = ZSTD_decompressDCtx(ctx_, room_, size, frame.data(), frame.size());
  if (ZSTD_isError(produced)) return fail(zstd_failure(produced));
  return produced;
}

// Anything else: steps whose room doubles only when decoded bytes have filled
// it, up to one byte past `size`, which shows content that is too long.
Result<std::size_t, CoreError> ChunkDecoder::decode_in_steps(std::span<const std::byte> frame, std::uint32_t size) {
  if (frame.empty()) return std::size_t{0};  // no frame at all decodes to nothing
  const std::size_t limit = std::size_t{size} + 1;
  std::size_t room = std::min(limit, std::max(capacity_, FIRST_STEP));
  reserve(room, 0);
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::size_t produced = 0;
  for (;;) {
    ZSTD_outBuffer out{room_, room, produced};
    const std::size_t hint = ZSTD_decompressStream(ctx_, &out, &in);
    produced = out.pos;
    if (ZSTD_isError(hint)) return fail(zstd_failure(hint));
    if (produced > size) return fail(CoreError::decompress(std::string(zstd_text(ZSTD_error_dstSize_tooSmall))));
    if (in.pos == in.size) {
      if (hint == 0) return produced;  // every frame ended with the input
      // zstd flushes all it can into free room; with room left it wants input.
      if (produced < room) return fail(CoreError::decompress(std::string(zstd_text(ZSTD_error_srcSize_wrong))));
    }
    if (produced == room) {
      room = std::min(limit, room * 2);
      reserve(room, produced);
    }
  }
}

Result<std::span<const std::byte>, CoreError> ChunkDecoder::decode(std::span<const std::byte> frame,
                                                                   std::uint32_t size,
                                                                   std::string_view expected_hash) {
  (void)ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_only);
  if (const std::size_t code = ZSTD_DCtx_loadDictionary(ctx_, nullptr, 0); ZSTD_isError(code)) {
    return fail(zstd_failure(code));
  }
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  const bool has_declared = declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR;
  // zstd itself refuses such a frame before writing a byte: so do we, before allocating one.
  if (has_declared && declared > size) {
    return fail(CoreError::decompress(std::string(zstd_text(ZSTD_error_dstSize_tooSmall))));
  }
  const bool whole = has_declared && declared == size && size <= MAX_CHUNK_SIZE &&
                     ZSTD_findFrameCompressedSize(frame.data(), frame.size()) == frame.size();
  TORVANE_TRY(const std::size_t produced, whole ? decode_whole(frame, size) : decode_in_steps(frame, size));
  if (produced != size) {
    return fail(CoreError::decompress(fmt::format("expected {} bytes, got {}", size, produced)));
  }
  const std::span<const std::byte> bytes(room_, produced);
  std::string actual = blake3_hex(bytes);
  if (actual != expected_hash) return fail(CoreError::hash_mismatch(std::string(expected_hash), std::move(actual)));
  return bytes;
}

Result<std::vector<std::byte>, CoreError> decompress_chunk(std::span<const std::byte> frame, std::uint32_t size,
                                                           std::string_view expected_hash) {
  ChunkDecoder decoder;
  TORVANE_TRY(const std::span<const std::byte> bytes, decoder.decode(frame, size, expected_hash));
  return std::vector<std::byte>(bytes.begin(), bytes.end());
}

}  // namespace torvane::core
