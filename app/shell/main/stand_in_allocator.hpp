#pragma once
// TEMPORARY, until the allocator settings of libs/sys land: glibc's
// allocator keeps freed memory (256 MiB before it maps or trims, two
// arenas), as every program of ours sets it first thing. The libs/sys
// function replaces this file and its source.

namespace torvane::shell {

// Call before any thread starts.
void keep_freed_memory();

}  // namespace torvane::shell
