// The launch files a build folder offers: which entries, in which order,
// how many.

#include "torvane/backend/play/launch_candidates.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;

// The depth limit shows in a/b/deep.sh, which is kept, and a/b/c/too-deep.sh, which is not. Within
// one depth the order is by byte value, so "." comes before capitals and capitals before small
// letters.
TEST(LaunchCandidates, NearerFilesFirstThenByBytes) {
  const testkit::TempFolder build;
  for (const char* file : {"tools/Setup.BAT", "Game.exe", "bin/game.x86_64", "a/b/deep.sh", "a/b/c/too-deep.sh",
                           "run.SH", "start.command", "Tool.AppImage", "README", ".exe", "tool.dll", "noext.",
                           "..sh", "b/nested.exe"}) {
    testkit::write_file(build / file, "x");
  }
  fs::create_directories(build / "folder.exe");
  // Neither link is followed: link.exe is left out, and hidden.exe appears once, under its real
  // folder.
  fs::create_symlink(build / "Game.exe", build / "link.exe");
  fs::create_directories(build / "outside");
  testkit::write_file(build / "outside" / "hidden.exe", "x");
  fs::create_directory_symlink(build / "outside", build / "linked-folder");

  EXPECT_EQ(launch_candidates(build.path()),
            (std::vector<std::string>{"..sh", "Game.exe", "Tool.AppImage", "run.SH", "start.command",
                                      "b/nested.exe", "bin/game.x86_64", "outside/hidden.exe", "tools/Setup.BAT",
                                      "a/b/deep.sh"}));
}

TEST(LaunchCandidates, KeepsTheFirstFiftyOfTheOrder) {
  const testkit::TempFolder build;
  // Sixty files one level down and one at the top make 61. The top one comes first although it was
  // written last, which leaves 49 places, 00 to 48.
  for (int i = 0; i < 60; ++i) testkit::write_file(build / fmt::format("sub/{:02}.sh", i), "x");
  testkit::write_file(build / "top.exe", "x");
  const auto found = launch_candidates(build.path());
  ASSERT_EQ(found.size(), 50u);
  EXPECT_EQ(found.front(), "top.exe");
  EXPECT_EQ(found[1], "sub/00.sh");
  EXPECT_EQ(found.back(), "sub/48.sh");
}

// A missing folder, or a file passed in place of a folder, gives an empty list and no error.
TEST(LaunchCandidates, NothingToOfferIsAnEmptyList) {
  const testkit::TempFolder build;
  EXPECT_TRUE(launch_candidates(build.path()).empty());
  EXPECT_TRUE(launch_candidates(build / "missing").empty());
  testkit::write_file(build / "itself.exe", "x");
  EXPECT_TRUE(launch_candidates(build / "itself.exe").empty());
}

// Only the last extension counts, so a.sh.txt fails and a.b.sh passes. A name that is just a dot
// and letters, such as .sh, has no extension, while ..exe has one after its first dot.
TEST(LaunchCandidates, ExtensionsAreMatchedWithoutLetterCase) {
  const fs::file_status file(fs::file_type::regular);
  for (const char* name : {"a.sh", "a.EXE", "a.Bat", "a.X86_64", "a.command", "a.appimage", "a.b.sh", "..exe"}) {
    EXPECT_TRUE(find_launch_candidates(file, name)) << name;
  }
  for (const char* name : {"sh", ".sh", "a.", "a.shx", "a.dll", "a.sh.txt", "x86_64"}) {
    EXPECT_FALSE(find_launch_candidates(file, name)) << name;
  }
  // The type is tested apart from the name: "a.sh" is refused for anything here but a regular
  // file.
  for (const auto type : {fs::file_type::directory, fs::file_type::symlink, fs::file_type::fifo}) {
    EXPECT_FALSE(find_launch_candidates(fs::file_status(type), "a.sh")) << static_cast<int>(type);
  }
}

}  // namespace
}  // namespace torvane::backend
