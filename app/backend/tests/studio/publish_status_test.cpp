// The publish record: who may start a publish, what the record starts as,
// how each event changes it, and how a publish ends.

#include "torvane/backend/studio/publish_status.hpp"

#include <gtest/gtest.h>

#include "torvane/backend/studio/start_publish.hpp"
#include "torvane/backend/testing/launcher_fixture.hpp"

namespace torvane::backend {
namespace {

using publisher::Committing;
using publisher::Counted;
using publisher::Scanning;
using publisher::Uploading;

Result<std::string, std::string> signed_out(LauncherState&) { return fail(std::string("Sign in first.")); }
Result<std::string, std::string> signed_in(LauncherState&) { return std::string("token"); }

PublishProgress record_of(std::string version, std::string channel) {
  PublishProgress record;
  record.game = "g";
  record.version = std::move(version);
  record.channel = std::move(channel);
  return record;
}

class PublishStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings settings;
    settings.api_url = "http://127.0.0.1:1";
    launcher_ = fixture_.make(settings);
  }

  std::optional<PublishProgress> record() {
    return launcher_->with_engine([](EngineState& engine) { return engine.publish; });
  }
  std::optional<UserMessage> message() {
    return launcher_->with_engine([](EngineState& engine) { return engine.message; });
  }

  static PublishRequest request() {
    PublishRequest request;
    request.game = "g";
    request.dir = "/nowhere";
    request.version = " \t1.0\u3000";
    request.platforms = {"linux-x86_64", "windows-x86_64"};
    request.channel = "  beta ";
    return request;
  }

  test::LauncherFixture fixture_;
  std::shared_ptr<LauncherState> launcher_;
  StudioSeams seams_{signed_in, {}};
};

TEST_F(PublishStatus, AStartedPublishShowsAFreshRecordWithThePreparedInputs) {
  auto started = start_publish(launcher_, seams_, request());
  ASSERT_TRUE(started) << started.error();
  auto shown = record();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->game, "g");
  EXPECT_EQ(shown->version, "1.0");
  EXPECT_EQ(shown->channel, "beta");
  EXPECT_EQ(shown->platforms, (std::vector<std::string>{"linux-x86_64", "windows-x86_64"}));
  EXPECT_EQ(shown->phase, publish_phase::SCANNING);
  EXPECT_EQ(shown->error, std::nullopt);
  EXPECT_TRUE(launcher_->publish_cancel.get().has_value());

  // The task fails on the folder; a new publish is then accepted at once.
  fixture_.poll_until([&] { return record()->finished(); });
  EXPECT_EQ(record()->phase, publish_phase::FAILED);
  EXPECT_EQ(record()->error, "/nowhere isn't a folder");
  EXPECT_EQ(message()->text, "Publishing failed.");
  auto blank = request();
  blank.channel = "   ";
  ASSERT_TRUE(start_publish(launcher_, seams_, blank));
  EXPECT_EQ(record()->channel, "");
  EXPECT_EQ(record()->phase, publish_phase::SCANNING);
  fixture_.poll_until([&] { return record()->finished(); });
}

TEST_F(PublishStatus, APublishUnderWayOrNoSessionRefusesAnotherAndChangesNothing) {
  const StudioSeams out{signed_out, {}};
  auto refused = start_publish(launcher_, out, request());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Sign in first.");
  EXPECT_FALSE(record());
  EXPECT_FALSE(launcher_->publish_cancel.get());

  ASSERT_TRUE(start_publish(launcher_, seams_, request()));
  const auto first_flag = launcher_->publish_cancel.get();
  launcher_->with_engine([](EngineState& engine) { engine.publish->phase = publish_phase::UPLOADING; });
  auto busy = start_publish(launcher_, seams_, request());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "A build is already being published.");
  EXPECT_EQ(record()->phase, publish_phase::UPLOADING);
  first_flag->cancel();
  EXPECT_TRUE(launcher_->publish_cancel.get()->is_cancelled()) << "the flag was not replaced";
  fixture_.poll_until([&] { return record()->finished(); });
}

TEST_F(PublishStatus, EventsFillTheRecordAndTheEndWritesItsOutcome) {
  launcher_->with_engine([](EngineState& engine) { engine.publish = record_of("1.0", ""); });
  apply_publish_event(*launcher_, Scanning{});
  apply_publish_event(*launcher_, Counted{3, 300, 9, 7, 5});
  EXPECT_EQ(record()->phase, publish_phase::SCANNING) << "the counts come before the phase changes";
  EXPECT_EQ(record()->unique_chunks, 7u);
  EXPECT_EQ(record()->to_upload, 5u);
  apply_publish_event(*launcher_, Uploading{0, 5, 0});
  apply_publish_event(*launcher_, Uploading{2, 5, 1234});
  EXPECT_EQ(record()->phase, publish_phase::UPLOADING);
  EXPECT_EQ(record()->uploaded, 2u);
  EXPECT_EQ(record()->uploaded_bytes, 1234u);
  apply_publish_event(*launcher_, Committing{});
  EXPECT_EQ(record()->phase, publish_phase::COMMITTING);

  finish_publish(*launcher_, Result<double, PublisherError>(fail(PublisherError("outer", {"inner"}))));
  EXPECT_EQ(record()->phase, publish_phase::FAILED);
  EXPECT_EQ(record()->error, "outer: inner");
  EXPECT_EQ(record()->seconds, 0.0);
  EXPECT_EQ(record()->uploaded, 2u) << "the counters keep the last event's values";
  EXPECT_EQ(message()->text, "Publishing failed.");
  EXPECT_EQ(message()->id, 1u);

  launcher_->with_engine([](EngineState& engine) { engine.publish = record_of("1.1", "beta"); });
  finish_publish(*launcher_, Result<double, PublisherError>(2.5));
  EXPECT_EQ(record()->phase, publish_phase::DONE);
  EXPECT_EQ(record()->seconds, 2.5);
  EXPECT_EQ(message()->text, "Published g 1.1 to beta.");
  launcher_->with_engine([](EngineState& engine) { engine.publish = record_of("1.2", ""); });
  finish_publish(*launcher_, Result<double, PublisherError>(1.0));
  EXPECT_EQ(message()->text, "Uploaded g 1.2.");
  EXPECT_EQ(message()->id, 3u);

  // A record cleared meanwhile: the event is dropped.
  launcher_->with_engine([](EngineState& engine) { engine.publish.reset(); });
  apply_publish_event(*launcher_, Committing{});
  EXPECT_FALSE(record());
}

}  // namespace
}  // namespace torvane::backend
