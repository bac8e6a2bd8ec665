// TEMPORARY: see stand_in_allocator.hpp.
#include "stand_in_allocator.hpp"

#include <malloc.h>

namespace torvane::shell {

void keep_freed_memory() {
  constexpr int KEEP_BYTES = 256 << 20;
  // A refused setting leaves glibc's default, which is slower but correct.
  (void)mallopt(M_MMAP_THRESHOLD, KEEP_BYTES);
  (void)mallopt(M_TRIM_THRESHOLD, KEEP_BYTES);
  (void)mallopt(M_ARENA_MAX, 2);
}

}  // namespace torvane::shell
