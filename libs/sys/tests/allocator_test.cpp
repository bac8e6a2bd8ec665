#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <memory>

#include "torvane/sys/allocator.hpp"

namespace torvane::sys {
namespace {

// A block of a chunk's size or a manifest's comes from the heap, and once
// freed it stays there for the next one.
TEST(Allocator, LargeBlocksComeFromTheHeapAndStayThere) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
#else
  configure_allocator();
  constexpr std::size_t BLOCK = std::size_t{64} << 20;
  const std::size_t mapped_before = mallinfo2().hblkhd;
  for (int round = 0; round < 2; ++round) {
    auto block = std::make_unique<char[]>(BLOCK);
    std::memset(block.get(), 1, BLOCK);
    EXPECT_EQ(mallinfo2().hblkhd, mapped_before) << "round " << round;
  }
  // Freed, it is still the heap's: nothing was trimmed.
  EXPECT_GE(mallinfo2().fordblks, BLOCK);
#endif
}

}  // namespace
}  // namespace torvane::sys
