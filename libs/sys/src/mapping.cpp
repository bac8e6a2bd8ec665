#include "torvane/sys/mapping.hpp"

#include <sys/mman.h>

namespace torvane::sys {

Mapping::Region::~Region() { ::munmap(const_cast<std::byte*>(data), size); }

SysResult<Mapping> Mapping::map_file(const std::filesystem::path& path) {
  TORVANE_TRY(File file, File::open(path, OpenMode::Read));
  return map(file);
}

SysResult<Mapping> Mapping::map(const File& file) {
  TORVANE_TRY(FileStatus st, file.status());
  // mmap refuses a length of 0, and an empty file has nothing to show.
  if (st.size == 0) return Mapping();
  auto size = static_cast<std::size_t>(st.size);
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (address == MAP_FAILED) return fail(SysError::from_errno("mmap", file.path()));
  return Mapping(std::make_shared<const Region>(static_cast<const std::byte*>(address), size));
}

}  // namespace torvane::sys
