#include "torvane/core/compress.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <memory>

#include "torvane/base/panic.hpp"
#include "torvane/core/hash.hpp"

namespace torvane::core {

namespace {

constexpr std::string_view NULL_CONTEXT = "zstd returned null pointer when creating new context";

struct CCtxFree {
  void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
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

Result<std::vector<std::byte>, CoreError> decompress_chunk(std::span<const std::byte> frame, std::uint32_t size,
                                                           std::string_view expected_hash) {
  const std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
  if (!ctx) panic(NULL_CONTEXT);
  if (const std::size_t code = ZSTD_DCtx_loadDictionary(ctx.get(), nullptr, 0); ZSTD_isError(code)) {
    return fail(zstd_failure(code));
  }
  std::vector<std::byte> out(size);
  // zstd wants a real pointer even for an empty destination.
  std::byte empty{};
  std::byte* dst = out.empty() ? &empty : out.data();
  const std::size_t produced = ZSTD_decompressDCtx(ctx.get(), dst, out.size(), frame.data(), frame.size());
  if (ZSTD_isError(produced)) return fail(zstd_failure(produced));
  if (produced != size) {
    return fail(CoreError::decompress(fmt::format("expected {} bytes, got {}", size, produced)));
  }
  std::string actual = blake3_hex(out);
  if (actual != expected_hash) return fail(CoreError::hash_mismatch(std::string(expected_hash), std::move(actual)));
  return out;
}

}  // namespace torvane::core
