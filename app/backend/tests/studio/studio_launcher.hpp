#pragma once
// A launcher whose publishes go to the served catalogue: game "g" belongs to
// a studio in which the signed-in user has a role, and the refresh pass the
// publish task runs is recorded.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>

#include "torvane/backend/studio/start_publish.hpp"
#include "torvane/backend/testing/served_launcher.hpp"

namespace torvane::backend::test {

class StudioLauncher : public ServedLauncher {
 protected:
  void SetUp() override {
    ServedLauncher::SetUp();
    served_.give_to_studio("g");
    token_ = served_.sign_in_member("studio", "dev@example.com", server::StudioRole::Developer);
    seams_.session_token = [this](LauncherState&) -> Result<std::string, std::string> { return token_; };
    seams_.run_refresh = [this](std::shared_ptr<LauncherState>, bool forced) -> asio::awaitable<void> {
      if (forced) ++forced_refreshes_;
      co_return;
    };
  }

  // Writes the files into a fresh build folder.
  std::filesystem::path build_folder(const server::FileMap& files) {
    const auto dir = served_.folder() / ("build-" + std::to_string(builds_++));
    for (const auto& [path, bytes] : files) testkit::write_file(dir / path, bytes);
    return dir;
  }

  PublishRequest request(const std::filesystem::path& dir, const std::string& version,
                         std::optional<std::string> channel = std::nullopt) const {
    PublishRequest request;
    request.game = "g";
    request.dir = dir.string();
    request.version = version;
    request.platforms = {"linux-x86_64"};
    request.channel = std::move(channel);
    return request;
  }

  // Starts the publish and waits for its end; the refresh that follows a
  // success has run by then too.
  PublishProgress publish(PublishRequest request) {
    const int refreshes = forced_refreshes_;
    auto started = start_publish(launcher_, seams_, std::move(request));
    EXPECT_TRUE(started) << (started ? "" : started.error());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      auto record = launcher_->with_engine([](EngineState& engine) { return engine.publish; });
      const bool ended = record && record->finished() &&
                         (record->phase == publish_phase::FAILED || forced_refreshes_ > refreshes);
      if (ended) return *record;
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the publish never ended";
        return record.value_or(PublishProgress{});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Waits until the record shows the end of the publish.
  void wait_for_end() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!launcher_->with_engine([](EngineState& engine) { return engine.publish && engine.publish->finished(); })) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the publish never ended";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::string message() {
    return launcher_->with_engine([](EngineState& engine) { return engine.message ? engine.message->text : ""; });
  }

  std::string token_;
  StudioSeams seams_;
  std::atomic<int> forced_refreshes_{0};
  int builds_ = 0;
};

}  // namespace torvane::backend::test
