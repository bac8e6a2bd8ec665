#include "torvane/client/install/files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "chunked_files.hpp"
#include "torvane/testkit/child_process.hpp"
#include "torvane/client/install/dirs.hpp"

namespace torvane::client {
namespace {

using test::read_bytes;
using test::TempFolder;
using test::write_bytes;
namespace fs = std::filesystem;

TEST(GameDirs, LaysOutTheThreeFoldersOfAGame) {
  auto dirs = game_dirs("/L", "g");
  ASSERT_TRUE(dirs);
  EXPECT_EQ(*dirs, (GameDirs{"/L/games/g", "/L/downloading/g", "/L/state/g"}));
}

TEST(GameDirs, RefusesASlugThatCouldNameAnotherFolder) {
  for (const char* slug : {"..", "a/b", "", "-x", "A", "../../etc"}) {
    auto dirs = game_dirs("/L", slug);
    ASSERT_FALSE(dirs) << slug;
    EXPECT_EQ(dirs.error().to_string(), fmt::format("integrity check failed: invalid game slug {}", slug));
  }
}

TEST(JoinManifestPath, AppendsEachPieceAsAComponent) {
  EXPECT_EQ(join_manifest_path("/L/games/g", "bin/data/a.pak"), fs::path("/L/games/g/bin/data/a.pak"));
  EXPECT_EQ(join_manifest_path("/L/games/g", "a"), fs::path("/L/games/g/a"));
}

TEST(GameDirs, HoldTheLayoutOfALibrary) {
  const GameDirs dirs = *game_dirs("/L", "g");
  EXPECT_EQ(dirs.install, fs::path("/L/games/g"));
  EXPECT_EQ(dirs.downloading, fs::path("/L/downloading/g"));
  EXPECT_EQ(dirs.state, fs::path("/L/state/g"));
  EXPECT_EQ(dirs.chunk_cache(), fs::path("/L/downloading/g/chunks"));
  EXPECT_EQ(dirs.staging(), fs::path("/L/downloading/g/staging"));
  EXPECT_EQ(dirs.staged_json(), fs::path("/L/downloading/g/staged.json"));
  EXPECT_EQ(dirs.install_json(), fs::path("/L/state/g/install.json"));
  EXPECT_EQ(dirs.manifest_json(), fs::path("/L/state/g/manifest.json"));
  EXPECT_EQ(dirs.lock_file(), fs::path("/L/state/g/lock"));
  EXPECT_EQ(dirs.running_json(), fs::path("/L/state/g/running.json"));
  EXPECT_EQ(library_json("/L"), fs::path("/L/library.json"));
  EXPECT_EQ(state_root("/L"), fs::path("/L/state"));
}

TEST(WriteAtomic, WritesThroughASiblingWithItsExtensionReplaced) {
  EXPECT_EQ(atomic_sibling("/s/install.json"), fs::path("/s/install.tmp"));
  EXPECT_EQ(atomic_sibling("/s/lock"), fs::path("/s/lock.tmp"));
  EXPECT_EQ(atomic_sibling("/s/.hidden"), fs::path("/s/.hidden.tmp"));
  EXPECT_EQ(atomic_sibling("/s/a.b.json"), fs::path("/s/a.b.tmp"));

  TempFolder dir;
  ASSERT_TRUE(write_atomic(dir / "install.json", "old"));
  ASSERT_TRUE(write_atomic(dir / "install.json", "new"));
  EXPECT_EQ(read_bytes(dir / "install.json"), "new");
  EXPECT_FALSE(fs::exists(dir / "install.json.tmp"));
  EXPECT_FALSE(fs::exists(dir / "install.tmp"));
}

TEST(WriteAtomic, FailureLeavesTheTargetAsItWas) {
  TempFolder dir;
  auto missing_parent = write_atomic(dir / "none" / "a.json", "x");
  ASSERT_FALSE(missing_parent);
  EXPECT_TRUE(missing_parent.error().to_string().starts_with("io: ")) << missing_parent.error().to_string();
  EXPECT_FALSE(fs::exists(dir / "none"));

  // A folder in the target's place refuses the rename; it stays, and so does the sibling.
  write_bytes(dir / "t.json" / "inside", "kept");
  ASSERT_FALSE(write_atomic(dir / "t.json", "x"));
  EXPECT_EQ(read_bytes(dir / "t.json" / "inside"), "kept");
  EXPECT_EQ(read_bytes(dir / "t.tmp"), "x");
}

TEST(RemovePath, RemovesWhateverIsThereAndNeverFollowsALink) {
  TempFolder dir;
  EXPECT_TRUE(remove_path(dir / "missing"));

  write_bytes(dir / "tree" / "a" / "b", "x");
  write_bytes(dir / "outside" / "precious", "keep");
  fs::create_directory_symlink(dir / "outside", dir / "tree" / "inner-link");
  fs::create_directory_symlink(dir / "outside", dir / "top-link");
  ASSERT_TRUE(remove_path(dir / "top-link"));
  ASSERT_TRUE(remove_path(dir / "tree"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "top-link")));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(read_bytes(dir / "outside" / "precious"), "keep");

  write_bytes(dir / "ro", "x");
  fs::permissions(dir / "ro", fs::perms::owner_read);
  ASSERT_TRUE(remove_path(dir / "ro"));
  EXPECT_FALSE(fs::exists(dir / "ro"));
}

TEST(LockGameState, ASecondHolderIsBusyUntilTheFirstLetsGo) {
  TempFolder dir;
  const GameDirs dirs = *game_dirs(dir.path(), "g");
  auto first = lock_game_state(dirs);
  ASSERT_TRUE(first);
  auto second = lock_game_state(dirs);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(),
            "g is being changed by another Torvane on this computer. Try again when it's done.");

  // Another process sees the lock too.
  const testkit::ChildRun child = testkit::run_child_test("LockGameState.DISABLED_ChildTakesTheLock",
                                                          {"TORVANE_TEST_LIBRARY=" + dir.path().string()});
  EXPECT_TRUE(child.exited_with(3)) << child.describe();

  first->release();
  EXPECT_TRUE(lock_game_state(dirs));
  EXPECT_EQ(fs::file_size(dirs.state / "lock"), 0u);
}

// Run by the test above in a child process: exits 3 when the lock is busy.
TEST(LockGameState, DISABLED_ChildTakesTheLock) {
  const char* library = std::getenv("TORVANE_TEST_LIBRARY");
  ASSERT_NE(library, nullptr);
  auto lock = lock_game_state(*game_dirs(library, "g"));
  std::exit(!lock && lock.error().to_string().starts_with("g is being changed") ? 3 : 0);
}

}  // namespace
}  // namespace torvane::client
