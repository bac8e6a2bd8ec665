#pragma once
// A game "g" on the local catalogue server, in-process, and its folders in a
// temporary library: builds are published from maps of path to bytes, and
// the install engine's jobs run against it on a runtime of their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "temp_library.hpp"
#include "torvane/catalogue_server/fixture.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/client/install/apply.hpp"
#include "torvane/client/install/job.hpp"
#include "torvane/client/install/stage.hpp"
#include "torvane/client/remote/catalogue.hpp"
#include "torvane/runtime/spawn.hpp"

namespace torvane::client::test {

namespace server = torvane::catalogue_server;

using Files = server::FileMap;

class ServedGame : public ::testing::Test {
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

  // Chunks of 64 to 1024 bytes, so that small files have several. The
  // `executables` are published with their executable flag set.
  core::Manifest publish(const std::string& version, const Files& files,
                         const std::vector<std::string>& executables = {}) {
    server::PublishSpec spec;
    spec.folder = root_ / ("build-" + version);
    spec.game = "g";
    spec.version = version;
    spec.sizes = core::ChunkSizes{64, 256, 1024};
    auto published = server::publish_files(server_->catalogue(), spec, files, executables);
    EXPECT_TRUE(published) << (published ? "" : published.error());
    return published ? published->manifest : core::Manifest{};
  }

  ChannelPointer pointer() {
    auto fetched = run(fetch_channel_pointer(*client_, "g", "stable"));
    EXPECT_TRUE(fetched) << (fetched ? "" : fetched.error().to_string());
    return fetched ? std::move(*fetched) : ChannelPointer{};
  }

  GameJob job(ProgressSink sink = {}, runtime::CancelFlag cancel = {}) {
    return GameJob{dirs_, client_, runtime_.blocking_executor(), std::move(sink), std::move(cancel)};
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime::block_on(runtime_.io_executor(), std::move(task));
  }

  // Staged and applied, as an install job that finds the game not running.
  void install(const core::Manifest& manifest) {
    auto staged = run(stage_update(job(), manifest, std::nullopt));
    ASSERT_TRUE(staged) << staged.error().to_string();
    auto applied = apply_staged_task(dirs_);
    ASSERT_TRUE(applied) << applied.error().to_string();
  }

  std::size_t requests_containing(const std::string& text) const {
    const auto all = server_->log().all();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const server::LoggedRequest& request) {
      return request.target.find(text) != std::string::npos;
    }));
  }
  std::size_t chunk_requests() const { return requests_containing("/chunks/"); }

  TempFolder root_;
  GameDirs dirs_ = *game_dirs(root_.path() / "library", "g");
  runtime::Runtime runtime_;
  std::unique_ptr<server::Server> server_;
  std::shared_ptr<RemoteClient> client_;
};

inline std::string text(const std::string& seed, std::size_t size) { return chunk_bytes(seed, size); }

}  // namespace torvane::client::test
