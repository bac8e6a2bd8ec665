#pragma once
// A game "g" on the served catalogue, and its folders in a temporary
// library: builds are published from maps of path to bytes, and the install
// engine's jobs run against it on a runtime of their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chunked_files.hpp"
#include "torvane/catalogue_server/testing/served_catalogue.hpp"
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
    ASSERT_TRUE(served_.start());
    server_ = &served_.server();
    client_ = build_remote_client(runtime_.io_executor(), served_.base_url());
    served_.add_game("g", "public", "G");
  }

  void TearDown() override {
    client_.reset();
    served_.stop();
    runtime_.stop();
    runtime_.join();
  }

  // Small chunks, so that small files have several. The `executables` are
  // published with their executable flag set.
  core::Manifest publish(const std::string& version, const Files& files,
                         const std::vector<std::string>& executables = {}) {
    server::test::PublishOptions options;
    options.executables = executables;
    return served_.publish("g", version, files, options).manifest;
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
  server::test::ServedCatalogue served_;
  server::Server* server_ = nullptr;
  std::shared_ptr<RemoteClient> client_;
};

inline std::string text(const std::string& seed, std::size_t size) { return chunk_bytes(seed, size); }

}  // namespace torvane::client::test
