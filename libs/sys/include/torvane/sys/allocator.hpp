#pragma once
// How glibc's allocator treats freed memory, set once at the start of every
// program of ours. Its defaults hand large blocks back to the system as soon
// as they are freed, so every download buffer, manifest and snapshot of a
// few megabytes costs fresh page faults, which cost more than the work done
// in them. Kept memory is reused instead, and two arenas bound what the
// program's threads hold between them.

#include <cstddef>

namespace torvane::sys {

// Blocks up to this size come from the heap rather than their own mapping,
// and the heap is not trimmed until this much lies free at its top.
inline constexpr std::size_t ALLOCATOR_KEEP_BYTES = std::size_t{256} << 20;
inline constexpr int ALLOCATOR_ARENAS = 2;

// Call first thing in main, before any thread starts.
void configure_allocator();

}  // namespace torvane::sys
