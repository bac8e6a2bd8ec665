// Any input: reading never crashes, and whatever is accepted writes bytes that
// read back to the same manifest and write again to the same bytes, the
// bytes the general record writer gives too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "torvane/base/bytes.hpp"
#include "torvane/core/manifest_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvane::core;
  const std::string_view input = torvane::as_text(std::as_bytes(std::span(data, size)));
  const auto manifest = parse_manifest_document(input);
  if (!manifest) {
    if (manifest.error().message().empty() || manifest.error().line() == 0) std::abort();
    return 0;
  }
  const std::string written = manifest_to_json(*manifest);
  if (written != torvane::json::to_json(*manifest)) std::abort();
  const auto again = parse_manifest_document(written);
  if (!again || *manifest != *again || manifest_to_json(*again) != written) std::abort();
  return 0;
}
