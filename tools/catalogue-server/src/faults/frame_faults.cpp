#include "faults/frame_faults.hpp"

#include <zstd.h>

#include "torvane/base/bytes.hpp"
#include "torvane/core/compress.hpp"

namespace torvane::catalogue_server {
namespace {

// Other bytes of the same length, in a frame that decodes cleanly.
void replace_with_other_frame(std::string& frame) {
  auto size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return;
  std::string bytes(size, '\0');
  auto got = ZSTD_decompress(bytes.data(), bytes.size(), frame.data(), frame.size());
  if (ZSTD_isError(got) || got != size) return;
  for (auto& byte : bytes) byte = static_cast<char>(byte ^ 0x5a);
  frame = as_text(core::compress_bytes(as_bytes(bytes), 3));
}

}  // namespace

void damage_frame(Fault::Kind kind, std::string& frame) {
  switch (kind) {
    case Fault::Kind::BadMagic:
      // 28 b5 2f fd becomes 29 b5 2f fd: neither a frame nor a skippable frame.
      if (!frame.empty()) frame[0] = static_cast<char>(frame[0] ^ 0x01);
      break;
    case Fault::Kind::ShortFrame:
      frame.resize(frame.size() / 2);
      break;
    case Fault::Kind::OtherFrame:
      replace_with_other_frame(frame);
      break;
    default:
      break;
  }
}

}  // namespace torvane::catalogue_server
