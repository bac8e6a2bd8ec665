#include "torvane/sys/mapping.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <optional>

#include "torvane/testkit/temp_folder.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::sys {
namespace {

// Whether the pages at `address` are still mapped into the process.
bool is_mapped(const void* address, std::size_t size) {
  return ::msync(const_cast<void*>(address), size, MS_ASYNC) == 0 || errno != ENOMEM;
}

TEST(Mapping, SharedViewLivesUntilTheLastHolder) {
  testkit::TempFolder dir;
  auto path = dir / "data";
  ASSERT_TRUE(write_file(path, std::string_view("mapped bytes")));

  std::optional<Mapping> first;
  {
    auto mapped = Mapping::map_file(path);
    ASSERT_TRUE(mapped) << mapped.error().describe();
    first = std::move(*mapped);
  }
  ASSERT_EQ(first->text(), "mapped bytes");
  // The file is closed and may even be gone; the mapping stays readable.
  ASSERT_TRUE(remove_file(path));

  const std::byte* address = first->data();
  std::size_t size = first->size();
  Mapping second = *first;
  EXPECT_EQ(second.use_count(), 2);
  first.reset();
  EXPECT_TRUE(is_mapped(address, size));
  EXPECT_EQ(second.text(), "mapped bytes");
  second = Mapping();
  EXPECT_FALSE(is_mapped(address, size));
}

TEST(Mapping, SequentialAccessShowsTheSameBytes) {
  testkit::TempFolder dir;
  std::string content(1 << 20, 'q');
  content[12345] = 'z';
  ASSERT_TRUE(write_file(dir / "big", content));
  auto mapped = Mapping::map_file(dir / "big", MapAccess::Sequential);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->text(), content);
}

TEST(Mapping, EmptyFileIsAnEmptyViewWithoutAMapping) {
  testkit::TempFolder dir;
  ASSERT_TRUE(write_file(dir / "empty", std::string_view()));
  auto mapped = Mapping::map_file(dir / "empty");
  ASSERT_TRUE(mapped);
  EXPECT_TRUE(mapped->empty());
  EXPECT_EQ(mapped->data(), nullptr);
  EXPECT_EQ(mapped->use_count(), 0);
  EXPECT_TRUE(mapped->bytes().empty());
}

TEST(Mapping, FailuresNameTheirStep) {
  testkit::TempFolder dir;
  auto missing = Mapping::map_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().operation(), "open");
  EXPECT_TRUE(missing.error().not_found());

  // A folder opens and has a length, but cannot be mapped.
  auto folder = File::open(dir.path(), OpenMode::Read);
  ASSERT_TRUE(folder);
  if (folder->status()->size > 0) {
    auto mapped = Mapping::map(*folder);
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error().operation(), "mmap");
  }
}

}  // namespace
}  // namespace torvane::sys
