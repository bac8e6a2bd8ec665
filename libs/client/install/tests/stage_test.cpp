#include "torvane/client/install/stage.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "served_game.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/state.hpp"

namespace torvane::client {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::text;
using test::write_bytes;

class Stage : public test::ServedGame {
 protected:
  Result<void, ClientError> stage(const core::Manifest& manifest) {
    return run(stage_update(job(), manifest, std::nullopt));
  }
  std::optional<std::string> staged_version() {
    auto staged = read_staged_update(dirs_);
    EXPECT_TRUE(staged);
    if (!staged || !*staged) return std::nullopt;
    return (*staged)->manifest.version;
  }
};

TEST_F(Stage, AFinishedDownloadOfTheSameBuildIsUsedAsItIs) {
  const core::Manifest v1 = publish("1", {{"a", text("a", 3000)}, {"b/c", text("c", 2000)}});
  ASSERT_TRUE(stage(v1));
  EXPECT_EQ(staged_version(), "1");
  EXPECT_EQ(read_bytes(dirs_.downloading / "staging" / "b" / "c"), text("c", 2000));
  EXPECT_GT(chunk_requests(), 0u);
  const std::string record = read_bytes(dirs_.downloading / "staged.json");

  server_->log().clear();
  ASSERT_TRUE(stage(v1));
  EXPECT_EQ(chunk_requests(), 0u);
  EXPECT_EQ(read_bytes(dirs_.downloading / "staged.json"), record);
}

TEST_F(Stage, AStagedUpdateOfAnotherBuildGoesWithItsDownloadingFolder) {
  const core::Manifest v1 = publish("1", {{"a", text("a", 3000)}});
  ASSERT_TRUE(stage(v1));
  const std::string only_in_v1 = v1.files[0].chunks[0].hash;
  write_bytes(dirs_.downloading / "chunks" / only_in_v1, "cached");
  ASSERT_TRUE(fs::exists(dirs_.downloading / "staging" / "a"));

  const core::Manifest v2 = publish("2", {{"z", text("z", 3000)}});
  ASSERT_TRUE(stage(v2));
  EXPECT_EQ(staged_version(), "2");
  EXPECT_FALSE(fs::exists(dirs_.downloading / "chunks" / only_in_v1));
  EXPECT_FALSE(fs::exists(dirs_.downloading / "staging" / "a"));
}

// An apply stopped half-way leaves manifest.json naming the old build; a
// newer build (here the old files again) must not trust it for the paths the
// discarded update lists.
TEST_F(Stage, AHalfAppliedUpdateOfAnotherBuildIsNotTakenForTheInstalledOne) {
  const test::Files old{{"a", text("a", 3000)}, {"b", text("b", 2000)}, {"c", text("c", 2000)}};
  install(publish("1", old));
  ASSERT_TRUE(stage(publish("2", {{"a", text("A", 3000)}, {"c", text("c", 2000)}, {"d", text("d", 2000)}})));
  // What the apply does first: the removal, then the moves.
  fs::remove(dirs_.install / "b");
  for (const char* path : {"a", "d"}) fs::rename(dirs_.downloading / "staging" / path, dirs_.install / path);

  const core::Manifest rollback = publish("3", old);
  ASSERT_TRUE(stage(rollback));
  ASSERT_TRUE(apply_staged_task(dirs_));
  for (const auto& [path, bytes] : old) EXPECT_EQ(read_bytes(dirs_.install / path), bytes) << path;
  EXPECT_FALSE(fs::exists(dirs_.install / "d"));
}

// Staged while the game ran and never applied: the installed files are as
// manifest.json says, so a newer build still takes their chunks from them.
TEST_F(Stage, AStagedUpdateNeverAppliedLeavesTheInstalledFilesAsSources) {
  const core::Manifest v1 = publish("1", {{"a", text("a", 6000)}, {"b", text("b", 2000)}});
  install(v1);
  ASSERT_TRUE(stage(publish("2", {{"a", text("A", 6000)}, {"b", text("b", 2000)}})));

  const test::Files v3{{"a", text("a", 6000) + text("tail", 500)}, {"b", text("b", 2000)}};
  const core::Manifest next = publish("3", v3);
  std::set<std::string> installed_chunks;
  for (const auto& file : v1.files) {
    for (const auto& chunk : file.chunks) installed_chunks.insert(chunk.hash);
  }
  std::set<std::string> missing;
  for (const auto& file : next.files) {
    for (const auto& chunk : file.chunks) {
      if (!installed_chunks.contains(chunk.hash)) missing.insert(chunk.hash);
    }
  }
  server_->log().clear();
  ASSERT_TRUE(stage(next));
  EXPECT_EQ(chunk_requests(), missing.size());
  ASSERT_TRUE(apply_staged_task(dirs_));
  for (const auto& [path, bytes] : v3) EXPECT_EQ(read_bytes(dirs_.install / path), bytes) << path;
}

TEST_F(Stage, NothingIsDownloadedWhenTheInstalledBuildIsTheSame) {
  const core::Manifest v1 = publish("1", {{"a", text("a", 3000)}});
  install(v1);
  server_->log().clear();
  ASSERT_TRUE(stage(v1));
  EXPECT_EQ(server_->log().all().size(), 0u);
  EXPECT_FALSE(fs::exists(dirs_.downloading));
}

// Cancelled as the first file is being written: files not yet begun are
// left, and the next attempt reuses the chunks and finishes the build.
TEST_F(Stage, ACancelWhileBuildingLeavesWhatTheNextAttemptFinishes) {
  test::Files files;
  for (int i = 0; i < 24; ++i) files[fmt::format("f{:02}", i)] = text(fmt::format("f{}", i), 2000);
  const core::Manifest v1 = publish("1", files);
  runtime::CancelFlag cancel;
  ProgressSink cancel_on_build([cancel](const InstallProgress& report) {
    if (std::holds_alternative<Building>(report)) cancel.cancel();
  });
  auto first = run(stage_update(job(cancel_on_build, cancel), v1, std::nullopt));
  // A worker may already have begun every file when the cancel lands; then the build ends normally.
  if (!first) {
    EXPECT_TRUE(first.error().is<ClientError::Cancelled>()) << first.error().to_string();
    EXPECT_FALSE(fs::exists(dirs_.downloading / "staged.json"));
  }

  server_->log().clear();
  install(v1);
  EXPECT_EQ(chunk_requests(), 0u);  // every chunk was stored before the build began
  for (const auto& [path, bytes] : files) EXPECT_EQ(read_bytes(dirs_.install / path), bytes) << path;
}

TEST_F(Stage, RefusesAnInvalidManifestAndAHeldLockWithoutTouchingTheStagedUpdate) {
  const core::Manifest v1 = publish("1", {{"a", text("a", 3000)}});
  ASSERT_TRUE(stage(v1));
  const core::Manifest v2 = publish("2", {{"z", text("z", 3000)}});

  core::Manifest invalid = v2;
  invalid.files[0].path = "../z";
  auto refused = stage(invalid);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<ClientError::Core>()) << refused.error().to_string();

  auto held = lock_game_state(dirs_);
  ASSERT_TRUE(held);
  auto busy = stage(v2);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is<ClientError::Busy>()) << busy.error().to_string();
  EXPECT_EQ(staged_version(), "1");
}

TEST(PrivateBuildScope, OnlyAPrivatePointerHasOne) {
  ChannelPointer pointer;
  pointer.game = "g";
  pointer.version = "7";
  EXPECT_FALSE(private_build_scope(pointer));
  pointer.is_private = true;
  const auto scope = private_build_scope(pointer);
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->game, "g");
  EXPECT_EQ(scope->version, "7");
}

}  // namespace
}  // namespace torvane::client
