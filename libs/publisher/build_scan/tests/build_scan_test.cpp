// The build folder's walk: its order, what it skips and refuses, and what it
// tells of each file.

#include "torvane/publisher/build_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "torvane/testkit/temp_folder.hpp"

namespace torvane::publisher {
namespace {

namespace fs = std::filesystem;
using testkit::TempFolder;
using testkit::write_file;

std::vector<std::string> paths_of(const std::vector<FoundFile>& files) {
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.input.rel_path);
  return paths;
}

TEST(FindBuildFiles, WalksDepthFirstInTheByteOrderOfNames) {
  TempFolder folder;
  for (const char* path : {"a-1.txt", "a/x", "B.txt", "a.txt", "sub/deep/f", "sub/deep/e"}) {
    write_file(folder / path, path);
  }
  fs::create_directories(folder / "empty/inner");
  auto files = find_build_files(folder.path());
  ASSERT_TRUE(files) << files.error().full();
  EXPECT_EQ(paths_of(*files), (std::vector<std::string>{"B.txt", "a/x", "a-1.txt", "a.txt", "sub/deep/e", "sub/deep/f"}));
  EXPECT_EQ((*files)[1].input.disk_path, folder / "a/x");
}

TEST(FindBuildFiles, SkipsLinksWithAWarningAndFollowsOnlyTheRootLink) {
  TempFolder folder;
  const fs::path dir = folder / "build";
  write_file(dir / "data/level.dat", "level");
  write_file(folder / "outside/secret", "secret");
  fs::create_symlink(dir / "data/level.dat", dir / "link-to-file");
  fs::create_directory_symlink(folder / "outside", dir / "link-to-folder");
  fs::create_directory_symlink(dir, folder / "root-link");

  ::testing::internal::CaptureStderr();
  auto files = find_build_files(folder / "root-link");
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(files) << files.error().full();
  EXPECT_EQ(paths_of(*files), (std::vector<std::string>{"data/level.dat"}));
  EXPECT_EQ(warnings, "warning: skipping symlink " + (folder / "root-link/link-to-file").string() + "\n" +
                          "warning: skipping symlink " + (folder / "root-link/link-to-folder").string() + "\n");
}

TEST(FindBuildFiles, RefusesNamesAndFilesThatCannotBePublished) {
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"bad\xff.bin", "non-UTF-8 path"},
      {"a:b", "refusing to publish path a:b"},
      {"dir/back\\slash", "refusing to publish path dir/back\\slash"},
      {"pipe", "refusing to publish path pipe"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    write_file(folder / "fine.txt", "fine");
    if (c.name == "pipe") {
      ASSERT_EQ(::mkfifo((folder / c.name).c_str(), 0644), 0);
    } else {
      write_file(folder / c.name, "x");
    }
    auto files = find_build_files(folder.path());
    ASSERT_FALSE(files) << c.name;
    EXPECT_EQ(files.error().full(), c.error);
  }
}

TEST(FindBuildFiles, TellsTheOwnerExecuteBitAndFindsNothingInAnEmptyTree) {
  TempFolder folder;
  write_file(folder / "run.sh", "#!/bin/sh\n");
  write_file(folder / "group-only", "x");
  fs::permissions(folder / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::permissions(folder / "group-only", fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  auto files = find_build_files(folder.path());
  ASSERT_TRUE(files) << files.error().full();
  ASSERT_EQ(paths_of(*files), (std::vector<std::string>{"group-only", "run.sh"}));
  EXPECT_FALSE((*files)[0].executable);
  EXPECT_TRUE((*files)[1].executable);

  TempFolder empty;
  fs::create_directories(empty / "a/b");
  auto none = find_build_files(empty.path());
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_TRUE(none->empty());
}

TEST(FindBuildFiles, SaysWhichFolderItCouldNotRead) {
  TempFolder folder;
  auto files = find_build_files(folder / "missing");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().full(), "can't read " + (folder / "missing").string() + ": No such file or directory");
}

}  // namespace
}  // namespace torvane::publisher
