#include "torvane/client/install/repair.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "served_game.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/core/manifest_json.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::client {
namespace {

namespace fs = std::filesystem;
using test::Files;
using test::read_bytes;
using test::text;
using test::write_bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Repair : public test::ServedGame {
 protected:
  // Version 1 installed from the channel, with its install record.
  core::Manifest install_v1(std::optional<std::string> platform = std::string(core::NATIVE_PLATFORM)) {
    const core::Manifest v1 = publish("1", files_, {"bin/game", "ok"});
    EXPECT_TRUE(write_install_state(dirs_, "g", "stable", "G", platform));
    install(v1);
    return v1;
  }

  Result<VerifyOutcome, ClientError> repair(runtime::CancelFlag cancel = {}) {
    return run(repair_install(job({}, std::move(cancel)), pointer()));
  }

  fs::path at(const std::string& path) const { return join_manifest_path(dirs_.install, path); }
  std::string manifest_json() const { return read_bytes(dirs_.manifest_json()); }
  ino_t inode(const fs::path& path) const {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_ino;
  }
  mode_t mode(const std::string& path) const {
    struct stat status {};
    EXPECT_EQ(::stat(at(path).c_str(), &status), 0);
    return status.st_mode & 07777;
  }

  void expect_installed(const Files& files) const {
    for (const auto& [path, bytes] : files) EXPECT_EQ(read_bytes(at(path)), bytes) << path;
  }

  void damage_one_byte(const std::string& path, std::size_t offset) const {
    std::string bytes = read_bytes(at(path));
    ASSERT_LT(offset, bytes.size()) << path;
    bytes[offset] ^= 0x55;
    write_bytes(at(path), bytes);
  }

  Files files_{{"bin/game", text("game", 6000)}, {"data/a", text("a", 3000)}, {"data/b", text("b", 2000)},
               {"ok", text("ok", 1000)}};
};

TEST_F(Repair, RebuildsChangedTruncatedAndDeletedFilesFromVerifiedChunks) {
  const core::Manifest v1 = install_v1();
  const auto game = std::find_if(v1.files.begin(), v1.files.end(), [](const auto& f) { return f.path == "bin/game"; });
  ASSERT_GE(game->chunks.size(), 5u);
  damage_one_byte("data/a", 1500);
  ASSERT_EQ(truncate(at("data/b").c_str(), 100), 0);
  fs::remove(at("bin/game"));

  auto repaired = repair();
  ASSERT_TRUE(repaired) << repaired.error().to_string();
  EXPECT_THAT(repaired->failed, ElementsAre("bin/game", "data/a", "data/b"));
  EXPECT_EQ(repair_message(repaired->failed.size(), repaired->extras), "Repaired 3 files.");
  expect_installed(files_);
  EXPECT_FALSE(fs::exists(dirs_.downloading));

  auto again = verify_task(dirs_.install, v1, {}, {});
  ASSERT_TRUE(again);
  EXPECT_THAT(again->failed, IsEmpty());
}

TEST_F(Repair, WhenNothingIsWrongManifestJsonIsRewrittenOnlyIfItDiffersFromTheChannels) {
  const core::Manifest v1 = install_v1();
  write_bytes(at("a.txt"), "mine");
  const ino_t before = inode(dirs_.manifest_json());

  auto clean = repair();
  ASSERT_TRUE(clean) << clean.error().to_string();
  EXPECT_THAT(clean->failed, IsEmpty());
  EXPECT_THAT(clean->extras, ElementsAre("a.txt"));
  EXPECT_TRUE(fs::exists(at("a.txt")));
  EXPECT_EQ(inode(dirs_.manifest_json()), before);

  core::Manifest edited = v1;
  edited.launch = "elsewhere";
  write_bytes(dirs_.manifest_json(), core::manifest_to_json(edited));
  ASSERT_TRUE(repair());
  EXPECT_EQ(manifest_json(), core::manifest_to_json(v1));

  fs::remove(dirs_.manifest_json());
  ASSERT_TRUE(repair());
  EXPECT_EQ(manifest_json(), core::manifest_to_json(v1));
}

TEST_F(Repair, AnInstalledVersionOtherThanTheChannelsIsRepairedAsItIs) {
  install_v1();
  const core::Manifest v2 = publish("2", {{"new", text("new", 2000)}});
  damage_one_byte("ok", 10);
  server_->log().clear();

  auto repaired = repair();
  ASSERT_TRUE(repaired) << repaired.error().to_string();
  EXPECT_THAT(repaired->failed, ElementsAre("ok"));
  EXPECT_EQ(requests_containing(pointer().manifest_key), 0u);
  expect_installed(files_);
  EXPECT_FALSE(fs::exists(at("new")));
  EXPECT_EQ((*load_manifest_json(dirs_))->version, "1");
}

TEST_F(Repair, AStagedUpdateWaitsUnlessAFileNeedsRepair) {
  install_v1();
  const core::Manifest v2 = publish("2", {{"new", text("new", 2000)}});
  ASSERT_TRUE(run(stage_update(job(), v2, std::nullopt)));

  ASSERT_TRUE(repair());
  EXPECT_TRUE(fs::exists(dirs_.downloading / "staged.json"));

  damage_one_byte("data/a", 0);
  ASSERT_TRUE(repair());
  EXPECT_FALSE(fs::exists(dirs_.downloading));
  expect_installed(files_);
}

// The owner's execute bit is part of what verification checks: a file that
// differs only there gets its mode set back without a download.
TEST_F(Repair, ModesComeBackWithTheExecuteBitAndOtherBitsAreLeftAlone) {
  install_v1();
  const mode_t umask_now = sys::process_umask();
  ASSERT_EQ(::chmod(at("bin/game").c_str(), 0600), 0);
  damage_one_byte("bin/game", 0);
  ASSERT_EQ(::chmod(at("ok").c_str(), 0644), 0);      // executable, lost its execute bit
  ASSERT_EQ(::chmod(at("data/b").c_str(), 0744), 0);  // not executable, gained one
  ASSERT_EQ(::chmod(at("data/a").c_str(), 0600), 0);  // no execute bit either way
  server_->log().clear();

  auto repaired = repair();
  ASSERT_TRUE(repaired) << repaired.error().to_string();
  EXPECT_THAT(repaired->failed, ElementsAre("bin/game"));
  EXPECT_THAT(repaired->wrong_mode, ElementsAre("data/b", "ok"));
  EXPECT_EQ(mode("bin/game"), 0755 & ~umask_now);
  EXPECT_EQ(mode("ok"), 0755 & ~umask_now);
  EXPECT_EQ(mode("data/b"), 0644 & ~umask_now);
  EXPECT_EQ(mode("data/a"), 0600u);
  expect_installed(files_);
  // Only bin/game's damaged chunk came from the server.
  EXPECT_EQ(chunk_requests(), 1u);

  // Only a mode wrong: set back, and the downloading folder left alone.
  ASSERT_EQ(::chmod(at("ok").c_str(), 0600), 0);
  write_bytes(dirs_.downloading / "keep", "x");
  auto again = repair();
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_THAT(again->failed, IsEmpty());
  EXPECT_THAT(again->wrong_mode, ElementsAre("ok"));
  EXPECT_EQ(mode("ok"), 0755 & ~umask_now);
  EXPECT_TRUE(fs::exists(dirs_.downloading / "keep"));
}

TEST_F(Repair, AMissingInstallFolderIsRebuiltWhole) {
  install_v1();
  fs::remove_all(dirs_.install);
  auto repaired = repair();
  ASSERT_TRUE(repaired) << repaired.error().to_string();
  EXPECT_EQ(repaired->failed.size(), files_.size());
  expect_installed(files_);
}

TEST_F(Repair, CancelledOrRefusedRepairsChangeNothing) {
  install_v1();
  damage_one_byte("data/a", 0);
  const std::string damaged = read_bytes(at("data/a"));

  runtime::CancelFlag cancel;
  cancel.cancel();
  auto cancelled = repair(cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is<ClientError::Cancelled>()) << cancelled.error().to_string();
  EXPECT_TRUE(lock_game_state(dirs_)) << "the lock is released";

  auto held = lock_game_state(dirs_);
  ASSERT_TRUE(held);
  auto busy = repair();
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is<ClientError::Busy>()) << busy.error().to_string();
  held->release();

  // A manifest.json of another version is the reference, and its paths drive writes and renames.
  core::Manifest unsafe = *load_manifest_json(dirs_).value();
  unsafe.version = "0";
  unsafe.files[0].path = "../../outside";
  write_bytes(dirs_.manifest_json(), core::manifest_to_json(unsafe));
  auto refused = repair();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<ClientError::Integrity>()) << refused.error().to_string();
  EXPECT_EQ(read_bytes(at("data/a")), damaged);
}

// Set aside under the lock, a damaged install record names no platform: the
// reference is the channel's build for this platform.
TEST_F(Repair, ADamagedInstallRecordIsSetAsideAndCountsAsAbsent) {
  install_v1("macos-aarch64");
  fs::remove(dirs_.manifest_json());
  write_bytes(dirs_.install_json(), R"({"game":"g","chan)");
  damage_one_byte("data/a", 0);
  auto repaired = repair();
  ASSERT_TRUE(repaired) << repaired.error().to_string();
  EXPECT_THAT(repaired->failed, ElementsAre("data/a"));
  expect_installed(files_);
  EXPECT_FALSE(fs::exists(dirs_.install_json()));
  EXPECT_EQ(read_bytes(dirs_.install_json().string() + ".broken"), R"({"game":"g","chan)");
}

TEST_F(Repair, ADownloadForAPlatformWithoutABuildIsNoBuild) {
  install_v1("macos-aarch64");
  fs::remove(dirs_.manifest_json());
  auto repaired = repair();
  ASSERT_FALSE(repaired);
  EXPECT_TRUE(repaired.error().is<ClientError::NoBuild>()) << repaired.error().to_string();
}

}  // namespace
}  // namespace torvane::client
