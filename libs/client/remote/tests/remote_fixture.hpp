#pragma once
// A remote client against the served catalogue, with a runtime and a test
// clock for retry and throttle schedules.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "torvane/catalogue_server/testing/served_catalogue.hpp"
#include "torvane/client/remote/remote_client.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/runtime/spawn.hpp"
#include "torvane/runtime/testing/run_advancing.hpp"
#include "torvane/runtime/testing/test_clock.hpp"

namespace torvane::client {
namespace server = torvane::catalogue_server;
}

namespace torvane::client::test {

class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_.start();
    ASSERT_TRUE(served_.start());
    server_ = &served_.server();
    client_ = make_client(served_.base_url());
  }

  void TearDown() override {
    client_.reset();
    served_.stop();
    runtime_.stop();
    runtime_.join();
  }

  // A client with the fixture's options_ (a test may change them first).
  std::shared_ptr<RemoteClient> make_client(std::string_view api) {
    RemoteClientOptions options = options_;
    if (!real_clock_) options.clock = clock_;
    return build_remote_client(runtime_.io_executor(), api, options);
  }

  // Runs a task to its end; sleeps on the test clock end as soon as they begin.
  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime::test::run_advancing(runtime_.io_executor(), *clock_, std::move(task));
  }

  server::Catalogue& catalogue() { return served_.catalogue(); }

  // A game with the given channels ("name" -> restricted) in the catalogue.
  void add_game(const std::string& slug, const std::map<std::string, bool>& channels,
                const std::string& visibility = "public") {
    server::Game game{slug, slug + " name", visibility, {}};
    for (const auto& [name, restricted] : channels) {
      game.channels[name] = server::Channel{name, restricted ? "private" : "public", restricted, false, ""};
    }
    served_.add_game(game);
  }

  // Publishes a small folder of files as `version` on the channel.
  server::Published publish(const std::string& slug, const std::string& version, const server::FileMap& files,
                            const std::string& channel = "stable") {
    server::test::PublishOptions options;
    options.channel = channel;
    return served_.publish(slug, version, files, options);
  }

  std::vector<server::LoggedRequest> requests() { return server_->log().all(); }

  runtime::Runtime runtime_;
  std::shared_ptr<runtime::test::TestClock> clock_ = std::make_shared<runtime::test::TestClock>();
  server::test::ServedCatalogue served_;
  server::Server* server_ = nullptr;
  std::shared_ptr<RemoteClient> client_;
  bool real_clock_ = false;
  RemoteClientOptions options_ = [] {
    RemoteClientOptions options;
    options.connect_timeout = std::chrono::seconds(30);
    options.timeout = std::chrono::seconds(60);
    return options;
  }();  // set before SetUp: the client sleeps on the machine's clock
};

}  // namespace torvane::client::test
