#pragma once
// The publisher against the served catalogue: game "g" belongs to a studio
// in which the signed-in user is a developer; waits run on a test clock,
// which each task moves on as soon as it sleeps.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "torvane/catalogue_server/server.hpp"
#include "torvane/catalogue_server/testing/served_catalogue.hpp"
#include "torvane/publisher/publish.hpp"
#include "torvane/publisher/studio_client.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/runtime/testing/run_advancing.hpp"
#include "torvane/runtime/testing/test_clock.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::publisher::test {

namespace server = torvane::catalogue_server;
using namespace std::chrono_literals;

// Every event a publish emitted, safe to record from any thread.
class EventLog {
 public:
  ProgressFn sink() {
    return [this](const PublishEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    };
  }
  std::vector<PublishEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<PublishEvent> events_;
};

class PublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_.start();
    ASSERT_TRUE(served_.start());
    server_ = &served_.server();
    served_.add_game("g", "public");
    served_.give_to_studio("g");
    token_ = served_.sign_in_member("studio", "dev@example.com", server::StudioRole::Developer);
    client_ = make_client(server_->base_url(), token_);
  }

  void TearDown() override {
    // Closes the client's kept-alive connections, which the server's stop would wait out.
    client_ = make_placeholder();
    served_.stop();
    runtime_.stop();
    runtime_.join();
  }

  PublisherClient make_client(const std::string& api, std::optional<std::string> token) {
    PublisherClientSettings settings;
    settings.api_url = api;
    settings.token = std::move(token);
    settings.user_agent = "torvane-test/1";
    settings.clock = clock_;
    settings.timeout = std::chrono::seconds(60);
    return create_publisher_client(runtime_.io_executor(), std::move(settings));
  }

  // Runs a task to its end; a sleep on the test clock ends as soon as it begins.
  template <class T>
  T run(asio::awaitable<T> task) {
    return runtime::test::run_advancing(runtime_.io_executor(), *clock_, std::move(task));
  }

  Result<PublishOutcome, PublisherError> publish(PublishOptions options, EventLog* log = nullptr) {
    EventLog own;
    EventLog& events = log ? *log : own;
    const ProgressFn progress = events.sink();
    return run(publish_build_folder(client_, std::move(options), progress, cancel_, runtime_.blocking_executor()));
  }

  PublishOptions options(const std::filesystem::path& dir, const std::string& version = "1.0") const {
    PublishOptions options;
    options.dir = dir;
    options.game = "g";
    options.version = version;
    options.platforms = {"linux-x86_64"};
    return options;
  }

  // Writes `files` (path to bytes) into a fresh folder below the temporary one.
  std::filesystem::path build_folder(const std::map<std::string, std::string>& files) {
    const auto dir = served_.folder() / ("build-" + std::to_string(folders_++));
    std::filesystem::create_directories(dir);
    for (const auto& [path, bytes] : files) testkit::write_file(dir / path, bytes);
    return dir;
  }

  // The requests of one method whose target begins with `prefix`.
  std::vector<server::LoggedRequest> requests(const std::string& method, const std::string& prefix) const {
    std::vector<server::LoggedRequest> found;
    for (auto& request : server_->log().all()) {
      if (request.method == method && request.target.starts_with(prefix)) found.push_back(std::move(request));
    }
    return found;
  }

  runtime::Runtime runtime_;
  std::shared_ptr<runtime::test::TestClock> clock_ = std::make_shared<runtime::test::TestClock>();
  server::test::ServedCatalogue served_;
  server::Server* server_ = nullptr;
  std::string token_;
  PublisherClient client_ = make_placeholder();
  runtime::CancelFlag cancel_;
  int folders_ = 0;

 private:
  // A client is no default value; SetUp makes the real one.
  PublisherClient make_placeholder() { return make_client("http://127.0.0.1:1", std::nullopt); }
};

}  // namespace torvane::publisher::test
