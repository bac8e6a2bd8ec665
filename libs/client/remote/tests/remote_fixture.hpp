#pragma once
// A remote client against the local catalogue server, in-process: a fresh
// data folder, the server on 127.0.0.1 with a port of its own, a runtime,
// and a test clock for retry and throttle schedules.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "torvane/catalogue_server/fixture.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/client/remote/remote_client.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/runtime/spawn.hpp"
#include "torvane/runtime/test_clock.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::client {
namespace server = torvane::catalogue_server;
}

namespace torvane::client::test {

using testkit::TempFolder;

class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_.start();
    auto catalogue = server::Catalogue::open(data_.path() / "server");
    ASSERT_TRUE(catalogue) << catalogue.error();
    auto started = server::Server::start(*catalogue);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    client_ = make_client(server_->base_url());
  }

  void TearDown() override {
    client_.reset();
    if (server_) server_->stop();
    runtime_.stop();
    runtime_.join();
  }

  std::shared_ptr<RemoteClient> make_client(std::string_view api) {
    RemoteClientOptions options;
    options.connect_timeout = std::chrono::seconds(30);
    options.timeout = std::chrono::seconds(60);
    if (!real_clock_) options.clock = clock_;
    return build_remote_client(runtime_.io_executor(), api, options);
  }

  // Runs a task to its end; sleeps on the test clock end as soon as they begin.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto future = asio::co_spawn(runtime_.io_executor(), std::move(task), asio::use_future);
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      if (clock_->sleepers() > 0) clock_->advance_to_next();
    }
    return future.get();
  }

  server::Catalogue& catalogue() { return server_->catalogue(); }

  // A game with the given channels ("name" -> restricted) in the catalogue.
  void add_game(const std::string& slug, const std::map<std::string, bool>& channels,
                const std::string& visibility = "public") {
    server::Game game{slug, slug + " name", visibility, {}};
    for (const auto& [name, restricted] : channels) {
      game.channels[name] = server::Channel{name, restricted ? "private" : "public", restricted, false, ""};
    }
    ASSERT_TRUE(catalogue().add_game(game));
  }

  // Publishes a small folder of files as `version` on the channel.
  server::Published publish(const std::string& slug, const std::string& version,
                            const std::map<std::string, std::string>& files, const std::string& channel = "stable",
                            std::vector<std::string> platforms = {std::string(core::NATIVE_PLATFORM)}) {
    server::PublishSpec spec;
    spec.folder = data_.path() / ("build-" + slug + "-" + version + "-" + std::to_string(builds_++));
    spec.game = slug;
    spec.version = version;
    spec.channel = channel;
    spec.platforms = std::move(platforms);
    spec.sizes = core::ChunkSizes{64, 256, 1024};
    auto published = server::publish_files(catalogue(), spec, files);
    EXPECT_TRUE(published) << (published ? "" : published.error());
    return published ? std::move(*published) : server::Published{};
  }

  std::vector<server::LoggedRequest> requests() { return server_->log().all(); }

  TempFolder data_;
  runtime::Runtime runtime_;
  std::shared_ptr<runtime::TestClock> clock_ = std::make_shared<runtime::TestClock>();
  std::unique_ptr<server::Server> server_;
  std::shared_ptr<RemoteClient> client_;
  int builds_ = 0;
  bool real_clock_ = false;  // set before SetUp: the client sleeps on the machine's clock
};

}  // namespace torvane::client::test
