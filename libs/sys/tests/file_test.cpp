#include "torvane/sys/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "torvane/base/bytes.hpp"
#include "torvane/sys/files.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::sys {
namespace {

TEST(File, EveryModeOpensCloseOnExec) {
  testkit::TempFolder dir;
  auto path = dir / "f";
  for (OpenMode mode : {OpenMode::CreateTruncate, OpenMode::CreateKeep, OpenMode::ReadWrite, OpenMode::Read}) {
    auto file = File::open(path, mode);
    ASSERT_TRUE(file) << file.error().describe();
    EXPECT_TRUE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC);
  }
}

TEST(File, ReadAtReportsAShortReadAsFewerBytes) {
  testkit::TempFolder dir;
  auto path = dir / "f";
  ASSERT_TRUE(write_file(path, std::string_view("0123456789")));
  auto file = File::open(path, OpenMode::Read);
  ASSERT_TRUE(file);

  std::array<std::byte, 4> buffer{};
  struct Case {
    std::uint64_t offset;
    std::size_t expected;
    std::string text;
  };
  for (const Case& c : {Case{2, 4, "2345"}, Case{8, 2, "89"}, Case{10, 0, ""}, Case{50, 0, ""}}) {
    auto n = file->read_at(c.offset, buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, c.expected) << "offset " << c.offset;
    EXPECT_EQ(as_text(std::span(buffer).first(*n)), c.text);
  }
}

TEST(File, CreateTruncateEmptiesAndCreateKeepKeeps) {
  testkit::TempFolder dir;
  auto path = dir / "f";
  ASSERT_TRUE(write_file(path, std::string_view("old content")));
  {
    auto keep = File::open(path, OpenMode::CreateKeep);
    ASSERT_TRUE(keep);
    EXPECT_EQ(keep->status()->size, 11u);
  }
  auto file = File::open(path, OpenMode::CreateTruncate);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all(std::string_view("new")));
  ASSERT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
  EXPECT_FALSE(file->is_open());
  EXPECT_EQ(*read_file(path, 100), "new");
}

TEST(File, OpeningAMissingFileForReadingIsNotFound) {
  testkit::TempFolder dir;
  auto file = File::open(dir / "missing", OpenMode::Read);
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().not_found());
  EXPECT_EQ(file.error().operation(), "open");
  EXPECT_EQ(file.error().to_string(), "No such file or directory");
}

}  // namespace
}  // namespace torvane::sys
