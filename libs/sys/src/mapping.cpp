#include "torvane/sys/mapping.hpp"

#include <sys/mman.h>

namespace torvane::sys {

Mapping::Region::~Region() { ::munmap(const_cast<std::byte*>(data), size); }

SysResult<Mapping> Mapping::map_file(const std::filesystem::path& path, MapAccess access) {
  TORVANE_TRY(File file, File::open(path, OpenMode::Read));
  return map(file, access);
}

SysResult<Mapping> Mapping::map(const File& file, MapAccess access) {
  TORVANE_TRY(FileStatus st, file.status());
  // mmap refuses a length of 0, and an empty file has nothing to show.
  if (st.size == 0) return Mapping();
  auto size = static_cast<std::size_t>(st.size);
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (address == MAP_FAILED) return fail(SysError::from_errno("mmap", file.path()));
  // Only a hint: a refusal changes nothing that the caller sees.
  if (access == MapAccess::Sequential) ::madvise(address, size, MADV_SEQUENTIAL);
  return Mapping(std::make_shared<const Region>(static_cast<const std::byte*>(address), size));
}

}  // namespace torvane::sys
