#pragma once
// The page's files as the build embeds them: each one Brotli-compressed,
// with its uncompressed size, served by its request path.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/base/result.hpp"

namespace torvane::shell {

struct PageAsset {
  std::string_view path;  // the request path, "/index.html"
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;  // uncompressed bytes
  // An HTML file's inline scripts as CSP hash sources ('sha256-...'); empty otherwise.
  std::span<const std::string_view> inline_script_hashes;
};

struct PageAssets {
  std::span<const PageAsset> files;  // sorted by path
  // The hash sources of the page's script modules, added to every HTML
  // file's policy.
  std::span<const std::string_view> script_hashes;
};

// The file at `path`, or null.
const PageAsset* find_asset(const PageAssets& assets, std::string_view path);

// The file's own bytes; an error names what went wrong (it never should: the
// build made the data).
Result<std::vector<std::uint8_t>, std::string> decompress(const PageAsset& asset);

// What the program embedded: a generated source that each program links, so
// the shipped one and the test programs may embed different page builds.
const PageAssets& embedded_page_assets();
// The window icon, a PNG (the same generated source).
std::span<const std::uint8_t> embedded_window_icon();

}  // namespace torvane::shell
