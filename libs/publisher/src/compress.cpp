#include "torvane/publisher/compress.hpp"

#include <fmt/format.h>

#include <vector>

#include "torvane/core/compress.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/sys/file.hpp"

namespace torvane::publisher {
namespace {

PublisherError changed_error(const BuildFile& file, std::string why) {
  return PublisherError(fmt::format("{} changed while it was being published", file.disk_path.string()),
                        {std::move(why)});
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
  const std::vector<std::byte> frame = core::compress_bytes(bytes, level);
  return std::string(reinterpret_cast<const char*>(frame.data()), frame.size());
}

}  // namespace torvane::publisher
