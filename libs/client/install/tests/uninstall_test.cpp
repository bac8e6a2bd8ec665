#include "torvane/client/install/uninstall.hpp"

#include <gtest/gtest.h>

#include "chunked_files.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/core/manifest_json.hpp"

namespace torvane::client {
namespace {

using core::FileEntry;
using core::Manifest;
using test::entry_of;
using test::write_bytes;
namespace fs = std::filesystem;

class Uninstall : public ::testing::Test {
 protected:
  fs::path at(const std::string& path) const { return join_manifest_path(dirs_.install, path); }

  // An installed game with the given manifest files on disk, a download in
  // progress and an install record.
  void install(const std::vector<std::string>& paths) {
    std::vector<FileEntry> files;
    for (const std::string& path : paths) {
      files.push_back(entry_of(path, {path}));
      write_bytes(at(path), path);
    }
    write_manifest(Manifest{1, "g", "1", std::nullopt, files});
    write_bytes(dirs_.state / "install.json", R"({"game":"g","channel":"main"})");
    write_bytes(dirs_.downloading / "chunks" / "c", "chunk");
    write_bytes(dirs_.downloading / "staged.json", "{}");
  }
  void write_manifest(const Manifest& manifest) const {
    write_bytes(dirs_.state / "manifest.json", core::manifest_to_json(manifest));
  }
  void expect_records_gone() const {
    EXPECT_FALSE(fs::exists(dirs_.downloading));
    EXPECT_FALSE(fs::exists(dirs_.state));
  }

  test::TempFolder root_;
  GameDirs dirs_ = *game_dirs(root_.path(), "g");
};

TEST_F(Uninstall, KeepingExtrasRemovesOnlyTheGamesFilesAndTheFoldersTheyLeaveEmpty) {
  install({"run", "sub/deep/data", "sub/lib", "gone"});
  fs::remove(at("gone"));  // a file already missing counts as deleted
  write_bytes(at("sub/saves/one"), "mine");

  ASSERT_TRUE(uninstall_task(dirs_, ExtraFiles::Keep));
  EXPECT_FALSE(fs::exists(at("run")));
  EXPECT_FALSE(fs::exists(at("sub/lib")));
  EXPECT_FALSE(fs::exists(at("sub/deep")));
  EXPECT_TRUE(fs::exists(at("sub/saves/one")));
  expect_records_gone();
}

TEST_F(Uninstall, TheInstallFolderGoesWhenEmptyOrWhenExtrasAreDeleted) {
  struct Case {
    const char* name;
    bool manifest;
    bool extra;
    ExtraFiles extras;
    bool folder_stays;
  };
  const Case cases[] = {
      {"no extras", true, false, ExtraFiles::Keep, false},
      {"extras deleted", true, true, ExtraFiles::Delete, false},
      {"extras kept", true, true, ExtraFiles::Keep, true},
      {"no manifest, kept", false, false, ExtraFiles::Keep, true},
      {"no manifest, deleted", false, false, ExtraFiles::Delete, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install({"a", "b/c"});
    if (c.extra) write_bytes(at("b/extra"), "x");
    // Without a manifest no file is deleted one by one.
    if (!c.manifest) fs::remove(dirs_.state / "manifest.json");

    ASSERT_TRUE(uninstall_task(dirs_, c.extras));
    EXPECT_EQ(fs::exists(dirs_.install), c.folder_stays);
    if (c.folder_stays) {
      EXPECT_EQ(fs::exists(at("a")), !c.manifest);
    }
    expect_records_gone();
    fs::remove_all(dirs_.install);
  }
}

TEST_F(Uninstall, AnotherHolderOfTheLockIsBusyAndNothingIsRemoved) {
  install({"a"});
  auto held = lock_game_state(dirs_);
  ASSERT_TRUE(held);

  auto busy = uninstall_task(dirs_, ExtraFiles::Delete);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is<ClientError::Busy>()) << busy.error().to_string();
  EXPECT_TRUE(fs::exists(at("a")));
  EXPECT_TRUE(fs::exists(dirs_.downloading / "staged.json"));
}

TEST_F(Uninstall, AnUnsafeManifestTouchesNothing) {
  install({"a"});
  write_bytes(root_.path() / "games" / "precious", "p");
  write_manifest(Manifest{1, "g", "1", std::nullopt, {entry_of("a", {"a"}), entry_of("../precious", {"p"})}});
  auto unsafe = uninstall_task(dirs_, ExtraFiles::Keep);
  ASSERT_FALSE(unsafe);
  EXPECT_TRUE(unsafe.error().is<ClientError::Integrity>()) << unsafe.error().to_string();
  EXPECT_TRUE(fs::exists(at("a")));
  EXPECT_TRUE(fs::exists(root_.path() / "games" / "precious"));
  EXPECT_TRUE(fs::exists(dirs_.state / "install.json"));
}

// A damaged manifest.json names no file of the game: the files stay unless
// the extras go too, and the records go as ever. One that cannot be read at
// all stops the uninstall.
TEST_F(Uninstall, ADamagedManifestNamesNoFileAndAnUnreadableOneTouchesNothing) {
  for (const ExtraFiles extras : {ExtraFiles::Keep, ExtraFiles::Delete}) {
    install({"a"});
    write_bytes(dirs_.state / "manifest.json", "{\"format\":");
    ASSERT_TRUE(uninstall_task(dirs_, extras));
    EXPECT_EQ(fs::exists(at("a")), extras == ExtraFiles::Keep);
    expect_records_gone();
  }
  install({"a"});
  fs::remove(dirs_.state / "manifest.json");
  fs::create_directories(dirs_.state / "manifest.json");
  auto unreadable = uninstall_task(dirs_, ExtraFiles::Delete);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().is<ClientError::Io>()) << unreadable.error().to_string();
  EXPECT_TRUE(fs::exists(at("a")));
  EXPECT_TRUE(fs::exists(dirs_.state / "install.json"));
}

TEST_F(Uninstall, NeverDeletesThroughALinkInsideTheInstallFolder) {
  install({"a"});
  write_bytes(root_.path() / "outside" / "file", "o");
  fs::create_directory_symlink(root_.path() / "outside", at("link"));
  write_manifest(Manifest{1, "g", "1", std::nullopt, {entry_of("a", {"a"}), entry_of("link/file", {"o"})}});

  ASSERT_TRUE(uninstall_task(dirs_, ExtraFiles::Delete));
  EXPECT_TRUE(fs::exists(root_.path() / "outside" / "file"));
  EXPECT_FALSE(fs::exists(dirs_.install));
  expect_records_gone();
}

}  // namespace
}  // namespace torvane::client
