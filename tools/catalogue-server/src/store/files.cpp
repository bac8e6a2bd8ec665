#include "store/files.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/core.h>

namespace torvane::catalogue_server {

Result<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  // One read of the known length: chunks are served from here on every request.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("can't read {}: {}", path.string(), std::strerror(errno)));
  struct stat info {};
  std::string bytes;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok) bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) ok = false;
    else done += static_cast<std::size_t>(got);
  }
  int saved = errno;
  ::close(fd);
  if (!ok) return fail(fmt::format("can't read {}: {}", path.string(), std::strerror(saved)));
  return bytes;
}

Result<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  // Concurrent writers of the same content each use their own sibling.
  static std::atomic<unsigned> counter{0};
  auto sibling = path;
  sibling += fmt::format(".{}.part", counter.fetch_add(1));
  {
    std::ofstream out(sibling, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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

Result<FileLock, std::string> FileLock::take(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt::format("can't open {}: {}", path.string(), std::strerror(errno)));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int saved = errno;
    ::close(fd);
    return fail(fmt::format("can't lock {}: {}", path.string(), std::strerror(saved)));
  }
  return FileLock(fd);
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace torvane::catalogue_server
