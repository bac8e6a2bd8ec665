// Installs and updates against the local catalogue server, in-process: the
// planner, the downloads through the remote client, the rebuild and the apply.
#include <gtest/gtest.h>

#include "served_game.hpp"
#include "torvane/client/install/apply.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/client/install/staging.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/client/remote/content.hpp"

namespace torvane::client {
namespace {

namespace fs = std::filesystem;
namespace server = torvane::catalogue_server;
using test::Files;
using test::read_bytes;
using test::text;

class InstallFromServer : public test::ServedGame {
 protected:
  // Plans against what is installed, builds through the remote client, and applies.
  Result<void, ClientError> install(const core::Manifest& next) {
    TORVANE_TRY(std::optional<core::Manifest> installed, load_manifest_json(dirs_));
    ChunkDownload download = [client = client_](const std::string& hash, std::string buffer) {
      return fetch_chunk(*client, hash, std::nullopt, std::move(buffer));
    };
    StageJob stage{plan_update(installed, next.files), dirs_, next, std::move(download), runtime_.blocking_executor(),
                   ProgressSink(), runtime::CancelFlag()};
    TORVANE_TRY_VOID(run(build_update(std::move(stage))));
    TORVANE_TRY(GameDirs dirs, apply_staged_task(dirs_));
    (void)dirs;
    return {};
  }

  void expect_installed(const Files& files) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dirs_.install)) count += entry.is_regular_file();
    EXPECT_EQ(count, files.size());
    for (const auto& [path, bytes] : files) EXPECT_EQ(read_bytes(dirs_.install / path), bytes) << path;
  }
};

TEST_F(InstallFromServer, InstallsThenUpdatesInPlace) {
  const Files v1{{"bin/game", text("game", 5000)}, {"data/a.pak", text("a", 9000)}, {"data/old/b", text("b", 3000)}};
  ASSERT_TRUE(install(publish("1.0", v1)));
  expect_installed(v1);

  Files v2 = v1;
  v2.erase("data/old/b");
  v2["data/a.pak"] = text("a", 9000).substr(0, 6000) + text("new", 4000);
  v2["data/moved"] = text("b", 3000);
  ASSERT_TRUE(install(publish("2.0", v2)));
  expect_installed(v2);
  EXPECT_FALSE(fs::exists(dirs_.install / "data" / "old"));
  EXPECT_EQ((*load_manifest_json(dirs_))->version, "2.0");
  EXPECT_FALSE(fs::exists(dirs_.downloading));
}

TEST_F(InstallFromServer, AChunkWithOtherBytesIsRefusedAndNotStored) {
  const core::Manifest next = publish("1.0", {{"f", text("f", 500)}});
  server_->faults().push(server::Route::Chunk, server::Fault::other_frame(), 100);
  auto installed = install(next);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().to_string().starts_with("hash mismatch")) << installed.error().to_string();
  for (const auto& chunk : next.files[0].chunks) EXPECT_FALSE(fs::exists(dirs_.downloading / "chunks" / chunk.hash));
  EXPECT_FALSE(fs::exists(dirs_.install));
}

}  // namespace
}  // namespace torvane::client
