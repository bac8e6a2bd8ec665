#include "torvane/shell/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include <fmt/format.h>

namespace torvane::shell {

const PageAsset* find_asset(const PageAssets& assets, std::string_view path) {
  const auto at = std::lower_bound(assets.files.begin(), assets.files.end(), path,
                                   [](const PageAsset& asset, std::string_view p) { return asset.path < p; });
  return at != assets.files.end() && at->path == path ? &*at : nullptr;
}

Result<std::vector<std::uint8_t>, std::string> decompress(const PageAsset& asset) {
  // One byte of room beyond the size, so that a longer stream shows.
  std::vector<std::uint8_t> bytes(asset.size + 1);
  std::size_t decoded = bytes.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded, bytes.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return fail(fmt::format("{} does not decompress", asset.path));
  if (decoded != asset.size) {
    return fail(fmt::format("{} decompresses to {} bytes, not {}", asset.path, decoded, asset.size));
  }
  bytes.resize(asset.size);
  return bytes;
}

}  // namespace torvane::shell
