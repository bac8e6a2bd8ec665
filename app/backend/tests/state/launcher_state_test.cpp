#include "torvane/backend/state/launcher_state.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "torvane/backend/state/install_location.hpp"
#include "torvane/backend/state/open_with_system.hpp"
#include "torvane/backend/testing/launcher_fixture.hpp"

namespace torvane::backend {
namespace {

using test::LauncherFixture;

TEST(LauncherState, MessageIdsCountFromOne) {
  EngineState engine;
  post_message(engine, "first");
  EXPECT_EQ(engine.message->id, 1u);
  post_message(engine, "second");
  EXPECT_EQ(engine.message->id, 2u);
  EXPECT_EQ(engine.message->text, "second");
}

TEST(LauncherState, SessionOfAnotherServerIsIgnored) {
  struct Case {
    const char* api;
    bool kept;
  };
  for (const Case& c : {Case{"http://127.0.0.1:9", true}, Case{"http://127.0.0.1:9/", false},
                        Case{"HTTP://127.0.0.1:9", false}}) {
    LauncherFixture fixture;
    LauncherSetup setup;
    setup.io = fixture.io.get_executor();
    setup.blocking = fixture.blocking.get_executor();
    setup.clock = fixture.clock;
    setup.events = fixture.sink;
    setup.opener = fixture.opener;
    setup.job_body = test::idle_job;
    setup.after_exit = test::idle_after_exit;
    setup.settings.api_url = "http://127.0.0.1:9";
    setup.session = Session{c.api, "token", "a@example.com", "Ann"};
    auto launcher = LauncherState::create(std::move(setup));
    EXPECT_EQ(launcher->session.get().has_value(), c.kept) << c.api;
    EXPECT_EQ(launcher->with_engine([](EngineState& e) { return e.account.has_value(); }), c.kept) << c.api;
  }
}

TEST(LauncherState, InstallLocationForAnUnknownGameStillSignals) {
  LauncherFixture fixture;
  auto launcher = fixture.make();
  launcher->with_engine([](EngineState& e) {
    GameEntry game = test::game_named("alpha", "Alpha");
    game.install_target = Library{"/chosen", "2222222222222222"};
    e.games.push_back(std::move(game));
  });
  int wakes = 0;
  asio::co_spawn(
      fixture.io,
      [&]() -> asio::awaitable<void> {
        while (wakes < 2) {
          co_await launcher->changed.wait();
          ++wakes;
        }
      },
      asio::detached);
  fixture.io.poll();

  set_install_location(*launcher, "nobody", Library{"/lib", "1111111111111111"});
  fixture.io.poll();
  EXPECT_EQ(wakes, 1);
  set_install_location(*launcher, "alpha", Library{"/lib", "1111111111111111"});
  fixture.io.poll();
  EXPECT_EQ(wakes, 2);
  const GameEntry game = launcher->with_engine([](EngineState& e) { return *e.find_game("alpha"); });
  EXPECT_EQ(game.location, (Library{"/lib", "1111111111111111"}));
  EXPECT_FALSE(game.install_target);
}

TEST(LauncherState, GamesSortStablyByLowerCasedName) {
  std::vector<GameEntry> games;
  for (const auto& [slug, name] : std::vector<std::pair<std::string, std::string>>{
           {"z", "Zeta"}, {"a2", "ALPHA"}, {"b", "beta"}, {"a1", "alpha"}, {"e", "Élan"}}) {
    games.push_back(test::game_named(slug, name));
  }
  sort_games_by_name(games);
  std::vector<std::string> slugs;
  for (const GameEntry& game : games) slugs.push_back(game.slug);
  EXPECT_EQ(slugs, (std::vector<std::string>{"a2", "a1", "b", "z", "e"}));
}

TEST(LauncherState, OnlyWebAddressesGoToTheSystemAndFoldersAsFileUris) {
  for (const char* address : {"https://example.com/device?code=1", "HTTP://example.com", "hTtPs://x"}) {
    EXPECT_TRUE(is_web_address(address)) << address;
  }
  for (const char* other : {"file:///etc/passwd", "/home/me/Games", "javascript:alert(1)", "smb://host/share",
                            "https:/one-slash", "mailto:a@b", "relative/path", "", " https://x"}) {
    EXPECT_FALSE(is_web_address(other)) << other;
  }
  EXPECT_EQ(folder_uri("/home/me/My Games/games/g"), "file:///home/me/My%20Games/games/g");
  EXPECT_EQ(folder_uri("/srv/%41#?/x"), "file:///srv/%2541%23%3F/x");

  LauncherFixture fixture;
  auto launcher = fixture.make();
  for (const char* allowed : {"https://example.com/device?code=1", "HTTP://example.com"}) {
    EXPECT_TRUE(open_web_address(*launcher, allowed)) << allowed;
  }
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "/home/me/Games", ""}) {
    auto opened = open_web_address(*launcher, refused);
    ASSERT_FALSE(opened) << refused;
    EXPECT_EQ(opened.error(), ONLY_WEB_ADDRESSES);
  }
  EXPECT_TRUE(open_folder(*launcher, "/home/me/My Games"));
  EXPECT_EQ(fixture.opener->opened, (std::vector<std::string>{"https://example.com/device?code=1",
                                                              "HTTP://example.com", "file:///home/me/My%20Games"}));
}

}  // namespace
}  // namespace torvane::backend
