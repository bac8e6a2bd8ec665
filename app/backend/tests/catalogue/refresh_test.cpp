/*
 * Checks the refresh code at two levels. The first tests call its plain functions with fixed
 * values: which games may download by themselves, how long to wait between passes, and when
 * regaining the focus asks for a pass. The `RefreshPass` tests then run whole passes and the loop
 * against a local server, with a job body that only notes what it was begun for. They judge the
 * outcome by the engine state, the server's request counts and the waits asked of the test clock.
 */
#include "torvane/backend/catalogue/refresh.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "torvane/backend/catalogue/window_focus.hpp"
#include "torvane/backend/testing/engine_on_server.hpp"
#include "torvane/sys/time.hpp"

namespace torvane::backend {
namespace {

namespace server = torvane::catalogue_server;

using namespace std::chrono_literals;
using runtime::Clock;
using server::Fault;
using server::Route;

// The builds are left at their defaults, as these tests depend only on which platform keys exist.
// With no platforms given the map stays empty, and such a game can still be a candidate, as
// "newer" shows.
client::ChannelPointer pointer_to(std::string version, std::vector<std::string> platforms = {}) {
  client::ChannelPointer pointer;
  pointer.version = std::move(version);
  for (auto& platform : platforms) pointer.platforms[platform] = client::PlatformBuild{};
  return pointer;
}

TEST(AutoDownload, OnlyInstalledGamesThatMayUpdateThemselves) {
  // Each row starts as a plain installed game and is then changed through `games.back()`, so a
  // change has to follow directly after its own `push_back`.
  auto installed = [](std::string slug, std::string version, std::string latest) {
    GameEntry game = test::game_named(slug, slug);
    game.installed_version = std::move(version);
    game.latest = pointer_to(std::move(latest));
    return game;
  };
  std::vector<GameEntry> games;
  games.push_back(installed("newer", "1", "2"));
  games.push_back(installed("current", "2", "2"));
  games.push_back(installed("busy", "1", "2"));
  // A default `JobProgress` is enough: having a job at all rules the game out, although 2 is newer
  // than 1.
  games.back().job = JobProgress{};
  games.push_back(installed("failed", "1", "2"));
  games.back().error = "it broke";
  games.push_back(installed("staged", "1", "2"));
  // The staged version equals the latest, so nothing is left to fetch. In the next row 2 is staged
  // while the latest is 3, and the game stays a candidate.
  games.back().staged_version = "2";
  games.push_back(installed("staged-older", "1", "3"));
  games.back().staged_version = "2";
  games.push_back(installed("other-platform", "1", "2"));
  // The pointer lists a single platform and the game has chosen none, so it is left out. The next
  // row has the same pointer but chooses that platform, and is kept.
  games.back().latest = pointer_to("2", {"macos-aarch64"});
  games.push_back(installed("chosen-platform", "1", "2"));
  games.back().latest = pointer_to("2", {"macos-aarch64"});
  games.back().platform = "macos-aarch64";
  games.push_back(test::game_named("not-installed", "x"));
  games.back().latest = pointer_to("2");
  games.push_back(installed("no-pointer", "1", "2"));
  games.back().latest.reset();

  // The result keeps the order of the list. With the second argument false it is empty whatever
  // the games look like.
  EXPECT_EQ(auto_download_candidates(games, true),
            (std::vector<std::string>{"newer", "staged-older", "chosen-platform"}));
  EXPECT_TRUE(auto_download_candidates(games, false).empty());
}

TEST(RefreshWait, IntervalTimesARandomFactorFourTimesAsLongUnfocused) {
  struct Case {
    std::uint64_t interval;
    bool focused;
    double u;
    Clock::duration wait;
  };
  // The factor runs from 0.75 at u = 0 towards 1.25 as u nears 1, that is 0.75 + u / 2. For {120,
  // false, 0.75} it is 1.125, so 120 s * 1.125 * 4 = 540 s.
  const Case cases[] = {
      {60, true, 0.0, 45s},
      {60, true, 0.5, 60s},
      {60, true, 0.999, 74'970ms},
      {60, false, 0.0, 180s},
      {60, false, 0.5, 240s},
      {30, true, 0.25, 26'250ms},
      {120, false, 0.75, 540s},
  };
  for (const Case& c : cases) {
    // Rounded to milliseconds because the factor is a floating-point number and the product may
    // miss the exact value by a tiny amount.
    EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(refresh_wait(c.interval, c.focused, c.u)), c.wait)
        << c.interval << " " << c.focused << " " << c.u;
  }
  // Nothing the settings allow comes near it, but no interval overflows the clock.
  EXPECT_GT(refresh_wait(UINT64_MAX, false, 0.9), std::chrono::hours(24 * 364));
}

TEST(WindowFocus, RegainingTheFocusRefreshesAfterFifteenSeconds) {
  struct Case {
    std::optional<std::uint64_t> last;
    std::uint64_t now;
    bool wanted;
  };
  const std::uint64_t now = 1'700'000'000'000;
  // The limit is strict: exactly 15,000 ms is too soon, 15,001 ms is enough. No earlier pass
  // counts as due. A last pass later than now gives false, so the unsigned difference must not be
  // allowed to wrap into a huge age.
  const Case cases[] = {
      {std::nullopt, now, true},          {now - 10'000, now, false}, {now - 15'000, now, false},
      {now - 15'001, now, true},          {now - 20'000, now, true},  {now + 60'000, now, false},
      {now - 20'000, 0, false},  // a clock before 1970
  };
  for (const Case& c : cases) EXPECT_EQ(focus_wants_refresh(c.last, c.now), c.wanted) << c.now - c.last.value_or(0);
}

TEST(WindowFocus, TheHookKeepsTheFlagAndAsksForAPass) {
  test::LauncherFixture fixture;
  auto launcher = fixture.make();
  // Tells whether a pass was asked for, and uses the request up. A waiter is spawned and polled: a
  // pending signal ends it at once. Otherwise it is still suspended with a reference to the local
  // `woke`, so it is signalled and polled to its end before the lambda returns. The result is
  // copied first, because that signal sets `woke` too.
  auto requested = [&] {
    bool woke = false;
    asio::co_spawn(fixture.io, launcher->refresh_requested.wait(), [&](std::exception_ptr) { woke = true; });
    fixture.io.poll();
    const bool was = woke;
    if (!was) launcher->refresh_requested.signal();
    fixture.io.poll();
    return was;
  };
  auto last_checked = [&](std::optional<std::uint64_t> ms) {
    launcher->with_engine([&](EngineState& engine) { engine.last_checked_ms = ms; });
  };

  on_window_event(nullptr, WindowEvent::FocusGained);  // before start-up: nothing to do
  on_window_event(launcher.get(), WindowEvent::Other);
  EXPECT_TRUE(launcher->focused.load());
  EXPECT_FALSE(requested());

  on_window_event(launcher.get(), WindowEvent::FocusLost);
  EXPECT_FALSE(launcher->focused.load());
  EXPECT_FALSE(requested());
  on_window_event(launcher.get(), WindowEvent::FocusGained);
  EXPECT_TRUE(launcher->focused.load());
  EXPECT_TRUE(requested());  // no pass has ended yet

  // 10 s and 20 s lie 5 s either side of the limit, so the little real time that passes between
  // these lines does not change the answer.
  last_checked(sys::unix_time_millis() - 10'000);
  on_window_event(launcher.get(), WindowEvent::FocusGained);
  EXPECT_FALSE(requested());
  last_checked(sys::unix_time_millis() - 20'000);
  on_window_event(launcher.get(), WindowEvent::FocusGained);
  EXPECT_TRUE(requested());
}

// A job body that only records which games it was begun for.
struct BegunJobs {
  // Taken both by the job body and by the test's reads, so the two may run on different threads.
  std::mutex mutex;
  std::vector<std::pair<std::string, JobKind>> begun;
};

// Tests add games to the server and then call `start()`, which makes the launcher; `launcher_` is
// not ready for use before that.
class RefreshPass : public test::EngineOnServer {
 protected:
  // The library folder is named in the settings but not created here, which is why the first test
  // finds it listed as unavailable.
  void start(bool auto_download = true) {
    Settings settings;
    settings.auto_download = auto_download;
    settings.libraries = {(served_.folder() / "library").string()};
    // The lambda holds its own share of the record, so a job body that outlives the test's use of
    // it still has somewhere to write.
    make_launcher(std::move(settings), std::nullopt,
                  [jobs = jobs_](std::shared_ptr<LauncherState>, std::string slug, JobKind kind,
                                 runtime::CancelFlag) -> asio::awaitable<Result<void, client::ClientError>> {
                    {
                      std::lock_guard lock(jobs->mutex);
                      jobs->begun.emplace_back(std::move(slug), kind);
                    }
                    co_return Result<void, client::ClientError>{};
                  });
  }
  std::vector<std::pair<std::string, JobKind>> begun() {
    std::lock_guard lock(jobs_->mutex);
    return jobs_->begun;
  }
  // Copies just these four fields; everything else in the result has its default value. Look up
  // games through `engine()` instead, as the first test does with `find_game`.
  EngineState state() {
    return engine([](EngineState& engine) {
      EngineState copy;
      copy.checking = engine.checking;
      copy.last_checked_ms = engine.last_checked_ms;
      copy.server_error = engine.server_error;
      copy.libraries = engine.libraries;
      return copy;
    });
  }
  // Passes seen by the server: each asks for the pointer of "g" once.
  std::size_t passes() const {
    // A forced pass asks the first address and an unforced one the second, so the sum counts
    // passes of both kinds.
    return requests_to("/api/games/g/channels/stable") + requests_to("/cdn/channels/g/stable.json");
  }

  std::shared_ptr<BegunJobs> jobs_ = std::make_shared<BegunJobs>();
};

TEST_F(RefreshPass, RecordsItsOutcomeAndAFailureUntilTheNextCleanPass) {
  served_.add_game("g");
  start();
  server_->faults().push(Route::GameList, Fault::error(500, "down"));
  // Read before the pass starts, so a time stamped during the pass can't be smaller.
  const std::uint64_t before = sys::unix_time_millis();
  run(run_refresh(launcher_, true));
  EngineState after = state();
  // A pass that failed still ends properly: it clears `checking` and stamps its time, and the
  // error is kept beside them.
  EXPECT_FALSE(after.checking);
  ASSERT_TRUE(after.last_checked_ms);
  EXPECT_GE(*after.last_checked_ms, before);
  EXPECT_EQ(after.server_error, "server error: down (500 Internal Server Error)");
  ASSERT_EQ(after.libraries.size(), 1u);  // the libraries were read first
  EXPECT_FALSE(after.libraries[0].available);

  run(run_refresh(launcher_, false));
  EXPECT_EQ(state().server_error, std::nullopt);
  EXPECT_TRUE(engine([](EngineState& engine) { return engine.find_game("g") != nullptr; }));
}

TEST_F(RefreshPass, BeginsUpdatesForGamesWithANewerVersion) {
  served_.add_game("g");
  served_.add_game("h");
  served_.publish("g", "2", {{"a", "new"}});
  served_.publish("h", "1", {{"a", "same"}});
  start();
  // Both games are put in as installed at version 1. The server has 2 for "g" and 1 for "h", so
  // only "g" is behind.
  engine([&](EngineState& engine) {
    for (const char* slug : {"g", "h"}) {
      GameEntry game = test::game_named(slug, slug);
      game.location = Library{(served_.folder() / "library").string(), "0123456789abcdef"};
      game.installed_version = "1";
      engine.games.push_back(std::move(game));
    }
  });
  run(run_refresh(launcher_, true));
  wait_for([&] { return !begun().empty(); });
  EXPECT_EQ(begun(), (std::vector<std::pair<std::string, JobKind>>{{"g", JobKind::Update}}));

  // Off: the next pass begins none (the job of g has ended by then).
  wait_for([&] { return engine([](EngineState& engine) { return !engine.find_game("g")->job; }); });
  // Switched off only once the job is gone: a game with a job is no candidate anyway, and the
  // setting would not be what holds the download back.
  launcher_->with_engine([](EngineState& engine) { engine.settings.auto_download = false; });
  run(run_refresh(launcher_, true));
  EXPECT_EQ(begun().size(), 1u);
}

TEST_F(RefreshPass, LoopWaitsWithinItsBoundsAndWakesEarlyOnce) {
  served_.add_game("g");
  served_.publish("g", "1", {{"a", "bytes"}});
  start();
  // Signals before the loop waits merge into one: after the first (forced)
  // pass the first wait ends at once, and one more pass follows.
  for (int i = 0; i < 3; ++i) launcher_->refresh_requested.signal();
  start_task(refresh_loop(launcher_, 42));
  // Both conditions are needed. The loop also sleeps after its first pass, and the second pass's
  // request is counted before that pass is over; together they place the loop in its second wait.
  wait_for([&] { return clock_->sleepers() == 1 && passes() == 2; });
  EXPECT_EQ(requests_to("/api/games/g/channels/stable"), 1u);  // the first pass is forced
  EXPECT_EQ(requests_to("/cdn/channels/g/stable.json"), 1u);
  // The wait that a pending signal ended at once is recorded as well, so two passes have asked for
  // two waits.
  ASSERT_EQ(clock_->requested().size(), 2u);
  for (Clock::duration wait : clock_->requested()) {
    EXPECT_GE(wait, 45s);
    EXPECT_LT(wait, 75s);
  }

  // A signal during the wait ends it; the interval is read as each wait begins.
  launcher_->focused.store(false);
  // Sent after the flag is changed. The wait under way was measured as focused, and only the next
  // one, begun after this signal's pass, reads the new value.
  launcher_->refresh_requested.signal();
  wait_for([&] { return clock_->sleepers() == 1 && passes() == 3; });
  ASSERT_EQ(clock_->requested().size(), 3u);
  // Four times the focused range: 4 * 45 s = 180 s up to, but not including, 4 * 75 s = 300 s.
  EXPECT_GE(clock_->requested()[2], 180s);
  EXPECT_LT(clock_->requested()[2], 300s);

  // The timer ends the next one.
  launcher_->focused.store(true);
  clock_->advance_to_next();
  wait_for([&] { return clock_->sleepers() == 1 && passes() == 4; });
  ASSERT_EQ(clock_->requested().size(), 4u);
  EXPECT_GE(clock_->requested()[3], 45s);
  EXPECT_LT(clock_->requested()[3], 75s);
}

}  // namespace
}  // namespace torvane::backend
