#include "torvane/backend/state/snapshot.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "torvane/backend/testing/game_watch.hpp"
#include "torvane/backend/testing/launcher_fixture.hpp"

namespace torvane::backend {
namespace {

using test::LauncherFixture;

GameEntry busy_installed_game() {
  GameEntry game = test::game_named("alpha", "Alpha");
  game.channel = "beta";
  client::ChannelInfo beta;
  beta.access = "private";
  beta.playable = false;
  beta.can_join = true;
  game.channels.emplace("beta", beta);
  game.channels.emplace("stable", client::ChannelInfo{});
  client::ChannelPointer latest;
  latest.version = "1.1";
  latest.total_size = 5000;
  latest.platforms.emplace("windows-x86_64", client::PlatformBuild{});
  latest.platforms.emplace("linux-x86_64", client::PlatformBuild{});
  game.latest = latest;
  game.download_estimate = DownloadEstimate{"1.1", 1234, 67110000};
  game.location = Library{"/lib/one", "0123456789abcdef"};
  game.installed_version = "1.0";
  game.installed_size = 4096;
  game.launch = "bin/game";
  game.job = JobProgress{};
  game.job->kind = JobKind::Update;
  game.job->phase = phase::DOWNLOADING;
  game.job->done_bytes = 10;
  game.job->total_bytes = 100;
  game.job->rate = 1400000.0;
  game.notice = "Version 1.1 is ready.";
  game.closing_since = 1700000000000;
  return game;
}

void fill_engine(EngineState& engine) {
  engine.games.push_back(busy_installed_game());
  engine.games.push_back(test::game_named("bravo", "Bravo"));
  engine.last_checked_ms = 42;
  engine.settings.api_url = "http://127.0.0.1:9";
  engine.settings.libraries = {"/lib/one", "/lib/two"};
  engine.settings.check_interval_secs = 60;
  engine.settings.auto_download = true;
  engine.settings.launch_commands = {{"bravo", "X=1 %command%"}, {"alpha", "-w \"a\""}};
  engine.settings.hidden = {"zulu", "bravo"};
  engine.account = Account{"a@example.com", "Ann"};
  post_message(engine, "first");
  post_message(engine, "Hi");
  PublishProgress publish;
  publish.game = "alpha";
  publish.version = "2.0";
  publish.platforms = {"linux-x86_64"};
  publish.phase = "uploading";
  publish.files = 3;
  publish.seconds = std::numeric_limits<double>::infinity();
  engine.publish = publish;
  engine.libraries = {{"/lib/one", true, true, 999, 1}, {"/lib/two", false, false, std::nullopt, 0}};
}

constexpr std::string_view GOLDEN =
    R"({"games":[)"
    R"({"slug":"alpha","name":"Alpha","channel":"beta","channels":[)"
    R"({"name":"beta","playable":false,"can_join":true,"access":"private"},)"
    R"({"name":"stable","playable":true,"can_join":false,"access":"public"}],)"
    R"("visibility":"public","locked":true,"status":"downloading","installed_version":"1.0",)"
    R"("latest_version":"1.1","staged_version":null,"install_dir":"/lib/one/games/alpha","library":"/lib/one",)"
    R"("installed_size":4096,"latest_size":5000,"download_bytes":1234,"needed_bytes":67110000,"can_play":true,"running":true,)"
    R"("platform":"linux-x86_64","platforms":["linux-x86_64","windows-x86_64"],"native_platform":"linux-x86_64",)"
    R"("available":true,"closing_since":1700000000000,)"
    R"("progress":{"kind":"update","phase":"downloading","done_bytes":10,"total_bytes":100,"rate":1400000.0},)"
    R"("error":null,"notice":"Version 1.1 is ready."},)"
    R"({"slug":"bravo","name":"Bravo","channel":"stable","channels":[],"visibility":"public","locked":false,)"
    R"("status":"not_installed","installed_version":null,"latest_version":null,"staged_version":null,)"
    R"("install_dir":null,"library":null,"installed_size":0,"latest_size":0,"download_bytes":null,"needed_bytes":null,)"
    R"("can_play":false,"running":false,"platform":"linux-x86_64","platforms":[],"native_platform":"linux-x86_64",)"
    R"("available":true,"closing_since":null,"progress":null,"error":null,"notice":null}],)"
    R"("last_checked_ms":42,"checking":false,"server_error":null,)"
    R"("settings":{"api_url":"http://127.0.0.1:9","libraries":["/lib/one","/lib/two"],"check_interval_secs":60,)"
    R"("auto_download":true,"launch_commands":{"alpha":"-w \"a\"","bravo":"X=1 %command%"},"hidden":["bravo","zulu"]},)"
    R"("account":{"email":"a@example.com","name":"Ann"},"sign_in":null,"message":{"id":2,"text":"Hi"},)"
    R"("publish":{"game":"alpha","version":"2.0","channel":"","platforms":["linux-x86_64"],"phase":"uploading",)"
    R"("files":3,"bytes":0,"unique_chunks":0,"to_upload":0,"uploaded":0,"uploaded_bytes":0,"seconds":null,"error":null},)"
    R"("version":"unknown",)"
    R"("launcher_update":{"phase":"","version":null,"notes":null,"done_bytes":0,"total_bytes":null,"error":null,)"
    R"("checked_ms":null},)"
    R"("libraries":[{"path":"/lib/one","default":true,"available":true,"free_bytes":999,"games":1},)"
    R"({"path":"/lib/two","default":false,"available":false,"free_bytes":null,"games":0}]})";

TEST(Snapshot, GoldenKeysInOrderWithNulls) {
  LauncherFixture fixture;
  auto launcher = fixture.make();
  launcher->with_engine(fill_engine);
  ASSERT_TRUE(test::set_game_watch(*launcher, "alpha", std::make_shared<ProcessWatch>()));
  EXPECT_EQ(get_snapshot(*launcher), GOLDEN);
}

TEST(Snapshot, PathsThatAreNotUtf8AreShownWithReplacements) {
  GameEntry game = test::game_named("alpha", "Alpha");
  game.location = Library{"/lib/\xFFone", "0123456789abcdef"};
  const GameView view = game_view(game);
  EXPECT_EQ(view.library, "/lib/\xEF\xBF\xBDone");
  EXPECT_EQ(view.install_dir, "/lib/\xEF\xBF\xBDone/games/alpha");
}

TEST(Snapshot, EmptyStateStillAnswers) {
  LauncherFixture fixture;
  auto launcher = fixture.make();
  const std::string json = get_snapshot(*launcher);
  EXPECT_TRUE(json.starts_with(R"({"games":[],"last_checked_ms":null,"checking":false,"server_error":null,)")) << json;
  EXPECT_TRUE(json.ends_with(R"("libraries":[]})")) << json;
}

TEST(Snapshot, RateIsNullUnlessFinite) {
  struct Case {
    double rate;
    std::string_view written;
  };
  const Case cases[] = {{0.0, "0.0"},
                        {1500.25, "1500.25"},
                        {std::nan(""), "null"},
                        {std::numeric_limits<double>::infinity(), "null"}};
  for (const Case& c : cases) {
    Snapshot snapshot;
    GameView game;
    game.progress = JobView{JobKind::Install, phase::BUILDING, 0, 0, c.rate};
    snapshot.games.push_back(game);
    const std::string json = serialize_snapshot(snapshot);
    EXPECT_NE(json.find(fmt::format(R"("rate":{}}})", c.written)), std::string::npos) << json;
  }
}

// Ten quick changes: the first wakes the emitter, the other nine merge into
// one pending signal that leaves after the pause; nothing further follows.
TEST(SnapshotEmitter, TenQuickChangesGiveAtMostTwoSnapshots) {
  LauncherFixture fixture;
  auto launcher = fixture.make();
  asio::cancellation_signal stop;
  asio::co_spawn(fixture.io, emit_snapshots(launcher), asio::bind_cancellation_slot(stop.slot(), asio::detached));
  fixture.io.poll();
  for (int i = 0; i < 10; ++i) launcher->notify_changed();
  fixture.io.poll();
  EXPECT_EQ(fixture.sink->payloads().size(), 1u);
  for (int pause = 0; pause < 10; ++pause) {
    fixture.clock->advance(SNAPSHOT_PAUSE);
    fixture.io.poll();
  }
  EXPECT_EQ(fixture.sink->payloads().size(), 2u);
  EXPECT_EQ(fixture.sink->events(), (std::vector<std::string>{"snapshot", "snapshot"}));
  EXPECT_EQ(fixture.sink->payloads().back(), get_snapshot(*launcher));

  stop.emit(asio::cancellation_type::terminal);
  fixture.io.poll();
}

}  // namespace
}  // namespace torvane::backend
