// Installs and updates against the local catalogue server, in-process: the
// planner, the downloads through the remote client, the rebuild and the apply.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "temp_library.hpp"
#include "torvane/catalogue_server/fixture.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/client/install/apply.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/client/install/remote_staging.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/runtime/spawn.hpp"

namespace torvane::client {
namespace {

namespace server = torvane::catalogue_server;
namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

class InstallFromServer : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_.start();
    auto catalogue = server::Catalogue::open(root_ / "server");
    ASSERT_TRUE(catalogue) << catalogue.error();
    auto started = server::Server::start(*catalogue);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    client_ = build_remote_client(runtime_.io_executor(), server_->base_url());
    server::Game game{"g", "G", "public", {}};
    game.channels["stable"] = server::Channel{"stable", "public", false, false, ""};
    ASSERT_TRUE(server_->catalogue().add_game(game));
  }

  void TearDown() override {
    client_.reset();
    if (server_) server_->stop();
    runtime_.stop();
    runtime_.join();
  }

  core::Manifest publish(const std::string& version, const std::map<std::string, std::string>& files) {
    const fs::path folder = root_ / ("build-" + version);
    for (const auto& [path, bytes] : files) write_bytes(folder / path, bytes);
    server::PublishSpec spec;
    spec.folder = folder;
    spec.game = "g";
    spec.version = version;
    spec.sizes = core::ChunkSizes{64, 256, 1024};
    auto published = server::publish_folder(server_->catalogue(), spec);
    EXPECT_TRUE(published) << (published ? "" : published.error());
    return published ? published->manifest : core::Manifest{};
  }

  // Plans against what is installed, stages, and applies.
  Result<void, ClientError> install(const core::Manifest& next) {
    TORVANE_TRY(std::optional<core::Manifest> installed, load_manifest_json(dirs_.state));
    auto staged = runtime::block_on(
        runtime_.io_executor(),
        build_update(plan_update(installed, next.files), dirs_, client_, next, std::nullopt,
                     runtime_.blocking_executor(), ProgressSink(), runtime::CancelFlag()));
    TORVANE_TRY_VOID(staged);
    TORVANE_TRY(GameDirs dirs, apply_staged_task(dirs_));
    (void)dirs;
    return {};
  }

  void expect_installed(const std::map<std::string, std::string>& files) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dirs_.install)) count += entry.is_regular_file();
    EXPECT_EQ(count, files.size());
    for (const auto& [path, bytes] : files) EXPECT_EQ(read_bytes(dirs_.install / path), bytes) << path;
  }

  testing::TempFolder root_;
  GameDirs dirs_ = *game_dirs(root_.path() / "library", "g");
  runtime::Runtime runtime_;
  std::unique_ptr<server::Server> server_;
  std::shared_ptr<RemoteClient> client_;
};

std::string text(const std::string& seed, std::size_t size) { return testing::chunk_bytes(seed, size); }

TEST_F(InstallFromServer, InstallsThenUpdatesInPlace) {
  const std::map<std::string, std::string> v1{
      {"bin/game", text("game", 5000)}, {"data/a.pak", text("a", 9000)}, {"data/old/b", text("b", 3000)}};
  ASSERT_TRUE(install(publish("1.0", v1)));
  expect_installed(v1);

  std::map<std::string, std::string> v2 = v1;
  v2.erase("data/old/b");
  v2["data/a.pak"] = text("a", 9000).substr(0, 6000) + text("new", 4000);
  v2["data/moved"] = text("b", 3000);
  ASSERT_TRUE(install(publish("2.0", v2)));
  expect_installed(v2);
  EXPECT_FALSE(fs::exists(dirs_.install / "data" / "old"));
  EXPECT_EQ((*load_manifest_json(dirs_.state))->version, "2.0");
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
