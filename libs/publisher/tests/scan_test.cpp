// The build folder scan: each file the walk finds (build_scan_test.cpp tests
// the walk) chunked into its entry, in the walk's order; no files, no build.

#include "torvane/publisher/scan.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "torvane/core/hash.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::publisher {
namespace {

namespace fs = std::filesystem;
using testkit::TempFolder;
using testkit::write_file;

std::vector<std::string> paths_of(const ScannedBuild& build) {
  std::vector<std::string> paths;
  for (const auto& file : build.manifest.files) paths.push_back(file.path);
  return paths;
}

Result<ScannedBuild, PublisherError> scan(const fs::path& dir) {
  return scan_build_folder(dir, "g", "1.0", std::nullopt);
}

TEST(ScanBuildFolder, ChunksEachFileInTheWalksOrder) {
  TempFolder folder;
  for (const char* path : {"a-1.txt", "a/x", "B.txt", "a.txt", "sub/deep/f", "sub/deep/e"}) {
    write_file(folder / path, path);
  }
  fs::create_directories(folder / "empty/inner");
  auto build = scan(folder.path());
  ASSERT_TRUE(build) << build.error().full();
  EXPECT_EQ(paths_of(*build), (std::vector<std::string>{"B.txt", "a/x", "a-1.txt", "a.txt", "sub/deep/e", "sub/deep/f"}));
  ASSERT_EQ(build->files.size(), 6u);
  EXPECT_EQ(build->files[1].disk_path, folder / "a/x");
  EXPECT_EQ(build->manifest.game, "g");
  EXPECT_EQ(build->manifest.version, "1.0");
  const core::FileEntry& entry = build->manifest.files[1];
  EXPECT_EQ(entry.size, 3u);
  EXPECT_EQ(entry.hash, core::blake3_hex(std::string_view("a/x")));
  ASSERT_EQ(entry.chunks.size(), 1u);
  EXPECT_EQ(entry.chunks[0].zsize, 0u);
}

TEST(ScanBuildFolder, AFolderOfOnlyFoldersAndLinksHasNoFiles) {
  TempFolder folder;
  fs::create_directories(folder / "a/b");
  fs::create_symlink("/etc/hostname", folder / "a/link");
  ::testing::internal::CaptureStderr();
  auto build = scan(folder.path());
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(build);
  EXPECT_EQ(build.error().full(), folder.path().string() + " contains no files");
  EXPECT_EQ(warnings, "warning: skipping symlink " + (folder / "a/link").string() + "\n");
}

TEST(ScanBuildFolder, CarriesTheOwnerExecuteBitAndEmptyFiles) {
  TempFolder folder;
  write_file(folder / "run.sh", "#!/bin/sh\n");
  write_file(folder / "group-only", "x");
  write_file(folder / "empty", "");
  fs::permissions(folder / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::permissions(folder / "group-only", fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  auto build = scan(folder.path());
  ASSERT_TRUE(build) << build.error().full();
  const auto& files = build->manifest.files;
  ASSERT_EQ(paths_of(*build), (std::vector<std::string>{"empty", "group-only", "run.sh"}));
  EXPECT_FALSE(files[0].executable);
  EXPECT_EQ(files[0].size, 0u);
  EXPECT_TRUE(files[0].chunks.empty());
  EXPECT_EQ(files[0].hash, core::blake3_hex(std::string_view()));
  EXPECT_FALSE(files[1].executable);
  EXPECT_TRUE(files[2].executable);
}

}  // namespace
}  // namespace torvane::publisher
