// Whole publishes as the launcher runs them: the record at the end, the
// message, the branch pointed at the new version (exposing it first), the
// refresh after a success, and failures that leave the build on the server.

#include "torvane/backend/studio/publish_task.hpp"

#include <gtest/gtest.h>

#include "studio_launcher.hpp"
#include "torvane/backend/studio/publisher_client.hpp"
#include "torvane/catalogue_server/faults.hpp"
#include "torvane/runtime/spawn.hpp"

namespace torvane::backend {
namespace {

namespace server = torvane::catalogue_server;
using server::Fault;
using server::Route;

class PublishTask : public test::StudioLauncher {};

TEST_F(PublishTask, APublishWithoutABranchUploadsAndRefreshes) {
  auto dir = build_folder({{"game.bin", std::string(300'000, 'g')}, {"readme.txt", "hello"}});
  const PublishProgress record = publish(request(dir, "1.0"));
  EXPECT_EQ(record.phase, publish_phase::DONE);
  EXPECT_EQ(record.error, std::nullopt);
  EXPECT_EQ(record.files, 2u);
  EXPECT_EQ(record.bytes, 300'005u);
  EXPECT_EQ(record.uploaded, record.to_upload);
  EXPECT_GT(record.uploaded_bytes, 0u);
  EXPECT_GE(record.seconds, 0.0);
  EXPECT_EQ(message(), "Uploaded g 1.0.");
  EXPECT_EQ(forced_refreshes_, 1);
  EXPECT_TRUE(server_->log().all().size() > 0);
  for (const auto& request : server_->log().all()) {
    EXPECT_EQ(request.target.find("/channels/"), std::string::npos) << "no branch was named";
  }
  EXPECT_TRUE(served_.catalogue().build("g", "1.0")->draft);
}

TEST_F(PublishTask, ABranchIsPointedAtTheNewVersionOnceItIsExposed) {
  auto dir = build_folder({{"game.bin", std::string(1000, 'x')}});
  const PublishProgress record = publish(request(dir, "2.0", " beta "));
  EXPECT_EQ(record.phase, publish_phase::DONE) << record.error.value_or("");
  EXPECT_EQ(record.channel, "beta");
  EXPECT_EQ(message(), "Published g 2.0 to beta.");
  auto pointer = served_.catalogue().pointer("g", "beta");
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->build.version, "2.0");
  EXPECT_FALSE(pointer->build.is_private) << "exposed on the public CDN";
  auto moves = 0;
  for (const auto& request : server_->log().all()) moves += request.target == "/api/games/g/channels/beta";
  EXPECT_EQ(moves, 2) << "refused until exposed, then moved";
  EXPECT_EQ(forced_refreshes_, 1);
}

TEST_F(PublishTask, AFailedPublishShowsItsWholeErrorAndDoesNotRefresh) {
  // A tester may not upload; the record shows the server's refusal.
  token_ = served_.sign_in_member("studio", "tester@example.com", server::StudioRole::Tester);
  const PublishProgress refused = publish(request(build_folder({{"game.bin", "x"}}), "1.0"));
  EXPECT_EQ(refused.phase, publish_phase::FAILED);
  EXPECT_EQ(refused.error, "a tester can't upload builds");
  EXPECT_EQ(message(), "Publishing failed.");
  EXPECT_EQ(forced_refreshes_, 0);

  // A launch path keeps its leading blank, so it names no file.
  token_ = served_.sign_in_member("studio", "dev@example.com", server::StudioRole::Developer);
  auto spaced = request(build_folder({{"run.sh", "x"}}), "1.0");
  spaced.launch = " run.sh";
  const PublishProgress invalid = publish(spaced);
  EXPECT_EQ(invalid.error, "The build can't be published: invalid manifest: launch target  run.sh is not in the manifest");
  EXPECT_EQ(invalid.seconds, 0.0);
}

TEST_F(PublishTask, ARefusedBranchLeavesTheCommittedBuildAndNoRefresh) {
  server::Channel stable{"stable", "public", false, false, "", true};
  ASSERT_TRUE(served_.catalogue().add_channel("g", stable));
  const PublishProgress record = publish(request(build_folder({{"game.bin", "x"}}), "3.0", "stable"));
  EXPECT_EQ(record.phase, publish_phase::FAILED);
  EXPECT_EQ(record.error, "stable is protected. Only owners and admins can release to it.");
  EXPECT_TRUE(served_.catalogue().build("g", "3.0")) << "the build stays committed";
  EXPECT_EQ(forced_refreshes_, 0);
}

TEST_F(PublishTask, ACancelBeforeTheUploadsFailsThePublish) {
  auto started = start_publish(launcher_, seams_, request(build_folder({{"game.bin", "x"}}), "1.0"));
  ASSERT_TRUE(started);
  launcher_->publish_cancel.get()->cancel();
  wait_for_end();
  auto record = launcher_->with_engine([](EngineState& engine) { return *engine.publish; });
  EXPECT_EQ(record.phase, publish_phase::FAILED);
  EXPECT_EQ(record.error, "Publishing was cancelled.");
  EXPECT_EQ(forced_refreshes_, 0);
}

// The launcher's own seams: the signed-in session's token, and a forced
// refresh after the success that brings the new version into the list.
TEST_F(PublishTask, TheLaunchersSessionPublishesAndItsRefreshShowsTheNewVersion) {
  const StudioSeams own = studio_seams();
  auto signed_out = start_publish(launcher_, own, request(build_folder({{"game.bin", "x"}}), "1.0"));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "Sign in first.");
  EXPECT_FALSE(launcher_->with_engine([](EngineState& engine) { return engine.publish.has_value(); }));

  launcher_->session.set(Session{server_->base_url(), token_, "dev@example.com", "Dev"});
  ASSERT_TRUE(start_publish(launcher_, request(build_folder({{"game.bin", "x"}}), "2.0", "beta")));
  wait_for_end();
  EXPECT_EQ(launcher_->with_engine([](EngineState& engine) { return engine.publish->phase; }), publish_phase::DONE);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto beta_version = [&] {
    return launcher_->with_engine([](EngineState& engine) -> std::string {
      for (const GameEntry& game : engine.games) {
        if (game.slug == "g" && game.channels.contains("beta")) return game.channels.at("beta").version;
      }
      return "";
    });
  };
  while (beta_version() != "2.0" && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(beta_version(), "2.0") << "the forced refresh after the publish lists the new branch";
  for (const auto& logged : server_->log().all()) {
    if (logged.target != "/api/games/g/chunks/missing") continue;
    ASSERT_TRUE(logged.header("Authorization"));
    EXPECT_EQ(*logged.header("Authorization"), "Bearer " + token_);
  }
}

TEST_F(PublishTask, TheStudioClientCarriesTheLauncherUserAgent) {
  auto client = make_publisher_client(launcher_, seams_.session_token);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->base, server_->base_url());
  auto answer = runtime::block_on(runtime_.io_executor(),
                                  publisher::call_api(*client, http::Method::Post, "/api/games/g/chunks/missing",
                                                      json::Value(json::Value::Object{{"hashes", json::Value::Array{}}})));
  ASSERT_TRUE(answer) << answer.error().full();
  const auto logged = server_->log().all();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(*logged.back().header("User-Agent"), "torvane-launcher/unknown (linux)");
  seams_.session_token = [](LauncherState&) -> Result<std::string, std::string> { return fail(std::string("Sign in first.")); };
  auto signed_out = make_publisher_client(launcher_, seams_.session_token);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "Sign in first.");
}

}  // namespace
}  // namespace torvane::backend
