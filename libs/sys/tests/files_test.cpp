#include "torvane/sys/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "torvane/testkit/temp_folder.hpp"

namespace torvane::sys {
namespace {

namespace fs = std::filesystem;
using testkit::TempFolder;

void put(const fs::path& path, std::string_view text) {
  ASSERT_TRUE(create_folders(path.parent_path()));
  auto written = write_file(path, text);
  ASSERT_TRUE(written) << written.error().describe();
}

TEST(Files, NotFoundIsNoEntryOrNotADirectory) {
  TempFolder dir;
  put(dir / "file", "x");
  auto missing = path_status(dir / "missing");
  auto through_file = path_status(dir / "file" / "below");
  ASSERT_FALSE(missing);
  ASSERT_FALSE(through_file);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(through_file.error().code(), std::errc::not_a_directory);
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_TRUE(through_file.error().not_found());
  EXPECT_FALSE(is_not_found(std::make_error_code(std::errc::permission_denied)));
  EXPECT_EQ(missing.error().describe(), "stat " + (dir / "missing").string() + ": No such file or directory");
}

TEST(Files, StatusTellsKindsWithAndWithoutFollowingLinks) {
  TempFolder dir;
  put(dir / "file", "hello");
  ASSERT_TRUE(create_folders(dir / "folder"));
  fs::create_symlink(dir / "folder", dir / "link");

  EXPECT_EQ(path_status(dir / "file")->size, 5u);
  EXPECT_TRUE(path_status(dir / "file")->is_regular());
  EXPECT_TRUE(path_status(dir / "link")->is_folder());
  EXPECT_TRUE(path_status(dir / "link", FollowLinks::No)->is_symlink());
  EXPECT_TRUE(path_exists(dir / "link"));
  EXPECT_TRUE(is_folder(dir / "link"));
  EXPECT_FALSE(path_exists(dir / "missing"));
  EXPECT_FALSE(is_folder(dir / "file"));
}

TEST(Files, ReadFileHonoursItsLimit) {
  TempFolder dir;
  put(dir / "ten", "0123456789");
  put(dir / "empty", "");
  EXPECT_EQ(*read_file(dir / "ten", 10), "0123456789");
  EXPECT_EQ(*read_file(dir / "empty", 0), "");
  auto over = read_file(dir / "ten", 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "File too large");
  EXPECT_TRUE(read_file(dir / "missing", 10).error().not_found());
}

TEST(Files, ReadFileReadsFilesWithoutAKnownLength) {
  // /proc files report a length of 0 and still have content.
  auto status_text = read_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status_text);
  EXPECT_NE(status_text->find("Umask:"), std::string::npos);
  EXPECT_FALSE(read_file("/proc/self/status", 10));
}

TEST(Files, ReplaceByRenameWithFlush) {
  TempFolder dir;
  put(dir / "target", "old");
  ASSERT_TRUE(write_file(dir / "target.tmp", std::string_view("new"), Flush::Yes));
  ASSERT_TRUE(rename_replace(dir / "target.tmp", dir / "target"));
  ASSERT_TRUE(sync_folder(dir.path()));
  EXPECT_EQ(*read_file(dir / "target", 100), "new");
  EXPECT_FALSE(path_exists(dir / "target.tmp"));

  EXPECT_TRUE(rename_replace(dir / "missing", dir / "target").error().not_found());
  EXPECT_TRUE(sync_folder(dir / "missing").error().not_found());
  // The whole file system at once, after writes only started on their way.
  auto file = File::open(dir / "started", OpenMode::CreateNew);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all(std::string_view("bytes")));
  ASSERT_TRUE(file->start_writeback());
  ASSERT_TRUE(file->close());
  ASSERT_TRUE(sync_file_system(dir.path()));
  EXPECT_EQ(*read_file(dir / "started", 100), "bytes");
  EXPECT_TRUE(sync_file_system(dir / "missing").error().not_found());
  // write_file makes no folder.
  EXPECT_TRUE(write_file(dir / "no" / "f", std::string_view("x")).error().not_found());
}

TEST(Files, WriteAndReplace) {
  TempFolder dir;
  put(dir / "install.json", "old");
  ASSERT_TRUE(write_and_replace(dir / "install.tmp", dir / "install.json", "new"));
  EXPECT_EQ(*read_file(dir / "install.json", 100), "new");
  EXPECT_FALSE(path_exists(dir / "install.tmp"));

  // A target that cannot be replaced keeps its content, and the sibling stays.
  ASSERT_TRUE(create_folders(dir / "folder" / "inside"));
  auto failed = write_and_replace(dir / "folder.tmp", dir / "folder", "new");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().operation(), "rename");
  EXPECT_TRUE(is_folder(dir / "folder" / "inside"));
  EXPECT_EQ(*read_file(dir / "folder.tmp", 100), "new");
  // No parent folder: nothing is made.
  EXPECT_TRUE(write_and_replace(dir / "no" / "a.tmp", dir / "no" / "a", "x").error().not_found());
}

TEST(Files, CreateFolders) {
  TempFolder dir;
  ASSERT_TRUE(create_folders(dir / "a" / "b" / "c"));
  EXPECT_TRUE(is_folder(dir / "a" / "b" / "c"));
  EXPECT_TRUE(create_folders(dir / "a" / "b"));   // already there
  EXPECT_TRUE(create_folders(dir / "a" / "d/"));  // trailing separator
  EXPECT_TRUE(is_folder(dir / "a" / "d"));

  put(dir / "file", "x");
  EXPECT_EQ(create_folders(dir / "file").error().code(), std::errc::file_exists);
  EXPECT_FALSE(create_folders(dir / "file" / "below"));
}

TEST(Files, RemovePathRemovesWhateverIsThere) {
  TempFolder dir;
  put(dir / "file", "x");
  put(dir / "tree" / "a" / "b" / "deep", "x");
  put(dir / "tree" / "top", "x");
  ASSERT_TRUE(create_folders(dir / "tree" / "empty"));
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  put(dir / "read-only", "x");
  ASSERT_EQ(::chmod((dir / "read-only").c_str(), 0444), 0);

  for (const char* name : {"file", "tree", "dangling", "read-only", "missing"}) {
    auto removed = remove_path(dir / name);
    EXPECT_TRUE(removed) << name << ": " << removed.error().describe();
    EXPECT_FALSE(path_status(dir / name, FollowLinks::No)) << name;
  }
  EXPECT_TRUE(remove_path(dir / "file" / "below"));  // ENOTDIR is not found too
}

TEST(Files, RemovePathNeverFollowsLinks) {
  TempFolder dir;
  put(dir / "outside" / "keep", "precious");
  put(dir / "tree" / "own", "x");
  fs::create_symlink(dir / "outside", dir / "tree" / "inner-link");
  fs::create_symlink(dir / "outside", dir / "top-link");
  fs::create_symlink(dir / "outside" / "keep", dir / "tree" / "file-link");

  ASSERT_TRUE(remove_path(dir / "top-link"));
  ASSERT_TRUE(remove_path(dir / "tree"));
  // Even when the link is named with a trailing separator, which would resolve it.
  fs::create_symlink(dir / "outside", dir / "slash-link");
  ASSERT_TRUE(remove_path((dir / "slash-link").string() + "/"));

  EXPECT_FALSE(path_status(dir / "top-link", FollowLinks::No));
  EXPECT_FALSE(path_status(dir / "slash-link", FollowLinks::No));
  EXPECT_FALSE(path_exists(dir / "tree"));
  EXPECT_EQ(*read_file(dir / "outside" / "keep", 100), "precious");
}

TEST(Files, RemovePathRefusesDotNames) {
  TempFolder dir;
  put(dir / "keep", "x");
  for (const fs::path& path : {dir / ".", dir / "sub" / "..", fs::path("/")}) {
    auto removed = remove_path(path);
    ASSERT_FALSE(removed) << path;
    EXPECT_EQ(removed.error().code(), std::errc::invalid_argument);
  }
  EXPECT_TRUE(path_exists(dir / "keep"));
}

TEST(Files, RemoveFileAndEmptyFolder) {
  TempFolder dir;
  put(dir / "sub" / "f", "x");
  EXPECT_EQ(remove_empty_folder(dir / "sub").error().code(), std::errc::directory_not_empty);
  ASSERT_TRUE(remove_file(dir / "sub" / "f"));
  ASSERT_TRUE(remove_empty_folder(dir / "sub"));
  EXPECT_TRUE(remove_file(dir / "sub" / "f").error().not_found());
}

TEST(Files, ListFolderSortedWithKinds) {
  TempFolder dir;
  put(dir / "b", "x");
  put(dir / "a" / "inner", "x");
  put(dir / "B", "x");
  fs::create_symlink(dir / "a", dir / "c");

  auto entries = list_folder(dir.path());
  ASSERT_TRUE(entries);
  std::vector<std::pair<std::string, FileKind>> seen;
  for (const auto& e : *entries) seen.emplace_back(e.name, e.kind);
  std::vector<std::pair<std::string, FileKind>> expected = {
      {"B", FileKind::Regular}, {"a", FileKind::Folder}, {"b", FileKind::Regular}, {"c", FileKind::Symlink}};
  EXPECT_EQ(seen, expected);

  EXPECT_TRUE(list_folder(dir / "missing").error().not_found());
  EXPECT_TRUE(list_folder(dir / "b").error().not_found());  // a file: ENOTDIR
}

TEST(Files, SetModeAppliesTheUmask) {
  TempFolder dir;
  put(dir / "f", "x");
  struct Case {
    mode_t umask;
    mode_t asked;
    mode_t expected;
  };
  for (const Case& c : {Case{022, MODE_EXECUTABLE, 0755}, Case{022, MODE_REGULAR, 0644},
                        Case{077, MODE_EXECUTABLE, 0700}, Case{027, MODE_REGULAR, 0640}}) {
    mode_t before = ::umask(c.umask);
    EXPECT_EQ(process_umask(), c.umask);
    ASSERT_TRUE(set_mode(dir / "f", c.asked));
    EXPECT_EQ(path_status(dir / "f")->mode, c.expected) << std::oct << c.umask;
    ::umask(before);
  }
}

TEST(Files, SetModeDoesNotGoThroughALink) {
  TempFolder dir;
  put(dir / "target", "x");
  ASSERT_TRUE(set_mode(dir / "target", MODE_REGULAR));
  mode_t before = path_status(dir / "target")->mode;
  fs::create_symlink(dir / "target", dir / "link");
  EXPECT_FALSE(set_mode(dir / "link", MODE_EXECUTABLE));
  EXPECT_EQ(path_status(dir / "target")->mode, before);
  EXPECT_TRUE(set_mode(dir / "missing", MODE_REGULAR).error().not_found());
}

}  // namespace
}  // namespace torvane::sys
