/*
 * Reads a file whole into memory, and writes one so that readers see either the old content or the
 * new, by filling a sibling and renaming it over the target.
 */
#include "files.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/core.h>

namespace torvane::catalogue_server {

Result<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("can't read {}: {}", path.string(), std::strerror(errno)));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(fmt::format("can't read {}", path.string()));
  return bytes;
}

Result<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  // Concurrent writers of the same content each use their own sibling.
  static std::atomic<unsigned> counter{0};
  auto sibling = path;
  // In the target's own folder, so the rename stays within one file system.
  sibling += fmt::format(".{}.part", counter.fetch_add(1));
  {
    std::ofstream out(sibling, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may fail only here, so the check has to follow the flush; leaving the block
    // closes the file before the rename.
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(sibling, ignored);
      return fail(fmt::format("can't write {}", sibling.string()));
    }
  }
  std::error_code error;
  std::filesystem::rename(sibling, path, error);
  if (error) {
    std::filesystem::remove(sibling, error);
    return fail(fmt::format("can't replace {}", path.string()));
  }
  return {};
}

}  // namespace torvane::catalogue_server
