#include "torvane/sys/allocator.hpp"

#include <malloc.h>

namespace torvane::sys {

void configure_allocator() {
  // A refused setting leaves glibc's default, which is slower but correct.
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(ALLOCATOR_KEEP_BYTES));
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(ALLOCATOR_KEEP_BYTES));
  (void)mallopt(M_ARENA_MAX, ALLOCATOR_ARENAS);
}

}  // namespace torvane::sys
