/*
 * Runs whole refresh passes against a real test server and checks both the resulting engine state
 * and the requests made. A pass first gets the game list, through a grant request when signed in
 * and from the public list otherwise, unless the one it has is recent enough. It then asks for
 * each game's channel pointer and estimates the download for a new version. The tests steer passes
 * with a manual clock, queued server faults and changed accounts. The request log adds up over a
 * test unless it is cleared.
 */
#include "torvane/backend/catalogue/catalogue_refresh.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "torvane/backend/account/session.hpp"
#include "torvane/backend/account/session_file.hpp"
#include "torvane/backend/testing/engine_on_server.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/client/install/plan.hpp"
#include "torvane/client/install/staging.hpp"
#include "torvane/client/install/state.hpp"
#include "torvane/core/manifest_json.hpp"

namespace torvane::backend {
namespace {

namespace server = torvane::catalogue_server;

using namespace std::chrono_literals;
using server::Fault;
using server::Route;

const server::FileMap FILES{{"game.bin", std::string(3000, 'x') + "tail"}, {"data/readme.txt", "hello"}};

class CatalogueRefresh : public test::EngineOnServer {
 protected:
  // Runs one pass to its end. The result is the problem to show, or nothing if the pass went well.
  std::optional<std::string> refresh(bool forced) { return run(refresh_catalogue(launcher_, forced)); }

  // Returns a copy, so tests can look at an entry outside the engine call. An unknown slug fails
  // the test and gives an empty entry instead of a null dereference.
  GameEntry game(const std::string& slug) {
    return engine([&](EngineState& state) {
      const GameEntry* found = state.find_game(slug);
      EXPECT_NE(found, nullptr) << slug;
      return found ? *found : GameEntry{};
    });
  }
  std::vector<std::string> slugs() {
    return engine([](EngineState& state) {
      std::vector<std::string> out;
      for (const auto& entry : state.games) out.push_back(entry.slug);
      return out;
    });
  }

  // An entry installed in the test's library, as the library load makes it.
  void install(const std::string& slug, std::optional<std::string> version = {}) {
    engine([&](EngineState& state) {
      GameEntry entry = test::game_named(slug, slug);
      entry.location = Library{library_.string(), "0123456789abcdef"};
      entry.installed_version = std::move(version);
      state.games.push_back(std::move(entry));
    });
  }
  client::GameDirs dirs(const std::string& slug) const { return *client::game_dirs(library_, slug); }

  // Opens a real session on the server but does not touch the launcher. The caller passes the
  // result to `make_launcher` or stores it.
  Session sign_in_ana() {
    EXPECT_TRUE(served_.catalogue().add_user("ana@example.com", "Ana"));
    return Session{server_->base_url(), server_->sign_in("ana@example.com"), "ana@example.com", "Ana"};
  }

  // Relies on the base class having built `served_` before this member is initialised.
  const std::filesystem::path library_ = served_.folder() / "library";
};

TEST_F(CatalogueRefresh, FetchesTheCatalogueWhenForcedOrOlderThanTenMinutes) {
  served_.add_game("g", "public", "Green");
  served_.publish("g", "1", FILES);
  make_launcher();

  EXPECT_EQ(refresh(false), std::nullopt);  // never fetched yet
  EXPECT_EQ(requests_of("/api/games"), 1u);
  EXPECT_EQ(requests_to("/cdn/channels/g/stable.json"), 1u);
  EXPECT_EQ(game("g").name, "Green");
  EXPECT_EQ(game("g").latest->version, "1");

  server_->log().clear();
  // Moves the clock to the exact limit. The age must be greater than the limit, so the list is not
  // fetched again, but the pointers are asked for in this pass too.
  clock_->advance(CATALOGUE_MAX_AGE);
  EXPECT_EQ(refresh(false), std::nullopt);  // 600 s are not more than 600 s
  EXPECT_EQ(requests_of("/api/games"), 0u);
  EXPECT_EQ(requests_to("/cdn/channels/g/stable.json"), 1u);

  // One nanosecond more puts the list over the limit.
  clock_->advance(1ns);
  EXPECT_EQ(refresh(false), std::nullopt);
  EXPECT_EQ(requests_of("/api/games"), 1u);

  server_->log().clear();
  EXPECT_EQ(refresh(true), std::nullopt);
  EXPECT_EQ(requests_of("/api/games"), 1u);
  // A forced pass asks the API for the pointer, while the unforced ones above used the cached copy
  // under /cdn.
  EXPECT_EQ(requests_to("/api/games/g/channels/stable"), 1u);
  EXPECT_EQ(requests_to("/cdn/channels/"), 0u);
}

TEST_F(CatalogueRefresh, AGrantShortOfThreeMinutesIsRenewed) {
  served_.add_game("secret", "private");
  served_.publish("secret", "1", FILES);
  Session ana = sign_in_ana();
  ASSERT_TRUE(served_.catalogue().give_access("ana@example.com", "secret", "stable"));
  make_launcher({}, ana);

  // Two minutes is less than the three that a grant must still have, so this grant is due for
  // renewal as soon as it arrives.
  server_->set_grant_lifetime(120s);
  EXPECT_EQ(refresh(false), std::nullopt);
  EXPECT_EQ(requests_of("/api/access/grant"), 1u);
  // The answer to the grant request brings the games with it, so a signed-in pass does not ask for
  // the public list.
  EXPECT_EQ(requests_of("/api/games"), 0u);
  EXPECT_EQ(slugs(), (std::vector<std::string>{"secret"}));

  server_->set_grant_lifetime(3600s);
  EXPECT_EQ(refresh(false), std::nullopt);  // two minutes left: renewed
  EXPECT_EQ(requests_of("/api/access/grant"), 2u);
  EXPECT_EQ(refresh(false), std::nullopt);  // an hour left: the catalogue of a minute ago stands
  EXPECT_EQ(requests_of("/api/access/grant"), 2u);
}

TEST_F(CatalogueRefresh, ARefusedGrantSignsOutAndShowsThePublicList) {
  // One public game and two private ones, of which "kept" will be installed. After the sign-out
  // this separates a private game that must vanish from one that must stay.
  for (const char* slug : {"open", "secret", "kept"}) {
    served_.add_game(slug, std::string_view(slug) == "open" ? "public" : "private");
    served_.publish(slug, "1", FILES);
  }
  Session ana = sign_in_ana();
  ASSERT_TRUE(served_.catalogue().give_access("ana@example.com", "secret", "stable"));
  ASSERT_TRUE(served_.catalogue().give_access("ana@example.com", "kept", "stable"));
  testkit::write_file(data_ / "session.json", session_file_json(ana));
  make_launcher({}, ana);
  install("kept");
  ASSERT_EQ(refresh(true), std::nullopt);
  EXPECT_EQ(slugs(), (std::vector<std::string>{"kept", "open", "secret"}));
  EXPECT_EQ(game("kept").channels.size(), 1u);

  // The launcher still holds the token and learns of the revocation only when its next grant
  // request is refused.
  server_->accounts().close_session(ana.token);  // revoked on the server
  EXPECT_EQ(refresh(true), std::nullopt);
  EXPECT_EQ(slugs(), (std::vector<std::string>{"kept", "open"}));
  // The installed game stays in the list but has no channels, because the public list does not
  // mention it.
  EXPECT_TRUE(game("kept").channels.empty());
  EXPECT_EQ(launcher_->session.get(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(data_ / "session.json"));
  EXPECT_EQ(engine([](EngineState& state) { return state.message->text; }),
            "You were signed out. Sign in again to see your private games.");
  const auto logged = server_->log().all();
  // The same pass goes on with the public list after signing out, and its later requests no longer
  // carry the old grant.
  EXPECT_EQ(logged.back().target, "/api/games/open/channels/stable");
  EXPECT_EQ(logged.back().header("x-torvane-grant"), nullptr);
}

// The user signs out while a pass's grant request is on its way, and someone
// else signs in: the refusal of the old token is no news of the new session.
TEST_F(CatalogueRefresh, ARefusalOfAnEndedSessionLeavesTheCurrentOneAlone) {
  served_.add_game("open");
  Session ana = sign_in_ana();
  make_launcher({}, ana);
  // Delays the answer to the grant request, which leaves time to change the session while the pass
  // is waiting.
  server_->faults().push(Route::AccessGrant, Fault::wait(300ms));
  // The launcher is a parameter and not a capture. A coroutine keeps its parameters in its own
  // frame, while captures would die with this temporary lambda at the end of the statement.
  start_task([](std::shared_ptr<LauncherState> launcher) -> asio::awaitable<void> {
    static_cast<void>(co_await refresh_catalogue(launcher, true));
  }(launcher_));
  // Once the request is in the log, the pass has already sent the old token. Signing out earlier
  // would test something else.
  wait_for([&] { return requests_of("/api/access/grant") == 1; });

  server_->accounts().close_session(ana.token);
  sign_out_with_message(*launcher_, "Signed out ana@example.com.");
  ASSERT_TRUE(served_.catalogue().add_user("bea@example.com", "Bea"));
  const Session bea{server_->base_url(), server_->sign_in("bea@example.com"), "bea@example.com", "Bea"};
  ASSERT_TRUE(run(store_session(launcher_, bea)));
  wait_for([&] { return task_done(); });

  // The refusal belongs to a token that is no longer current, so Bea's session, her file and her
  // account all remain.
  EXPECT_EQ(launcher_->session.get(), bea);
  EXPECT_TRUE(std::filesystem::exists(data_ / "session.json"));
  // The last message is still the one from the user's own sign-out, not the notice about having
  // been signed out.
  EXPECT_EQ(engine([](EngineState& state) { return state.message->text; }), "Signed out ana@example.com.");
  EXPECT_EQ(engine([](EngineState& state) { return state.account ? state.account->email : ""; }), "bea@example.com");
}

TEST_F(CatalogueRefresh, AnyOtherCatalogueFailureEndsThePass) {
  served_.add_game("g");
  Session ana = sign_in_ana();
  make_launcher({}, ana);
  // A server error is not a refusal of the token, so the user stays signed in.
  server_->faults().push(Route::AccessGrant, Fault::error(500, "down"));
  EXPECT_EQ(refresh(false), "server error: down (500 Internal Server Error)");
  EXPECT_TRUE(slugs().empty());
  EXPECT_EQ(requests_to("/api/games/g"), 0u);
  EXPECT_EQ(launcher_->session.get(), ana);

  // Nothing arrived, so the next pass asks again, and the public list fails alike.
  sign_out_with_message(*launcher_, "out");
  server_->faults().push(Route::GameList, Fault::error(503, "busy"));
  EXPECT_EQ(refresh(false), "server error: busy (503 Service Unavailable)");
  // This is the first request for the public list, as the failed pass before it asked for a grant.
  EXPECT_EQ(requests_of("/api/games"), 1u);
  // The fault served one request only. A failed fetch does not count as a fetch, so even an
  // unforced pass asks again at once.
  EXPECT_EQ(refresh(false), std::nullopt);
  EXPECT_EQ(slugs(), (std::vector<std::string>{"g"}));
}

TEST_F(CatalogueRefresh, InstallRecordsOfTheSameChannelTakeTheCataloguesName) {
  served_.add_game("g", "public", "Green Hills");
  served_.add_game("h", "public", "High Seas");
  make_launcher();
  install("g");
  install("h");
  // The record of "g" follows stable and takes the new name, with its platform kept. The one of
  // "h" follows beta, so the name from the catalogue is not written into it.
  ASSERT_TRUE(client::write_install_state(dirs("g"), "g", "stable", "Old name", "linux-aarch64"));
  ASSERT_TRUE(client::write_install_state(dirs("h"), "h", "beta", "Old name", std::nullopt));

  EXPECT_EQ(refresh(true), std::nullopt);
  EXPECT_EQ(client::read_install_state(dirs("g")).value(),
            (client::InstallState{"g", "stable", "Green Hills", "linux-aarch64"}));
  EXPECT_EQ(client::read_install_state(dirs("h")).value(), (client::InstallState{"h", "beta", "Old name", {}}));
}

TEST_F(CatalogueRefresh, PointersInListOrderWithOnlyTheFirstProblemKept) {
  for (const char* slug : {"a", "b", "c", "d"}) {
    served_.add_game(slug);
    served_.publish(slug, "1", FILES);
  }
  make_launcher();
  // Faults are used up in the order of the requests: a gets the 404, b the first 500, c the
  // second, and d is answered normally. The 404 is not reported as a problem, and no failure keeps
  // the games after it from being asked for.
  server_->faults().push(Route::Pointer, Fault::error(404, "nope"));
  server_->faults().push(Route::Pointer, Fault::error(500, "first"));
  server_->faults().push(Route::Pointer, Fault::error(500, "second"));
  EXPECT_EQ(refresh(true), "server error: first (500 Internal Server Error)");
  EXPECT_FALSE(game("a").latest);
  EXPECT_FALSE(game("b").latest);
  EXPECT_FALSE(game("c").latest);
  ASSERT_TRUE(game("d").latest);
  EXPECT_EQ(game("d").latest->version, "1");
  std::vector<std::string> order;
  // The server's log shows the order of arrival, which proves that the pointers were requested in
  // list order.
  for (const auto& request : server_->log().all()) {
    if (request.target.starts_with("/api/games/")) order.push_back(request.target);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/api/games/a/channels/stable", "/api/games/b/channels/stable",
                                             "/api/games/c/channels/stable", "/api/games/d/channels/stable"}));
}

TEST_F(CatalogueRefresh, EstimatesOncePerVersionAgainstTheInstalledBuild) {
  served_.add_game("g");
  const core::Manifest first = served_.publish("g", "1", FILES).manifest;
  make_launcher();

  EXPECT_EQ(refresh(true), std::nullopt);
  // With no installed build to compare against, this is the size of a full download.
  auto [version, bytes] = client::download_size(std::nullopt, first);
  ASSERT_TRUE(game("g").download_estimate);
  EXPECT_EQ(game("g").download_estimate->version, "1");
  EXPECT_EQ(game("g").download_estimate->bytes, bytes);
  EXPECT_GT(bytes, 0u);
  // A first install writes its files and nothing more, beyond the margin.
  std::uint64_t files = 0;
  // The two files have 3004 and 5 bytes, so a first install needs 3009 bytes on top of the margin.
  for (const core::FileEntry& file : first.files) files += file.size;
  EXPECT_EQ(game("g").download_estimate->needed, client::SPACE_MARGIN + files);
  EXPECT_EQ(requests_to("/cdn/manifests/"), 1u);
  EXPECT_EQ(refresh(true), std::nullopt);
  EXPECT_EQ(requests_to("/cdn/manifests/"), 1u);  // already estimated

  // Installed with the first build: the second one costs only what changed.
  engine([&](EngineState& state) {
    GameEntry& entry = *state.find_game("g");
    entry.location = Library{library_.string(), "0123456789abcdef"};
    entry.installed_version = "1";
  });
  // The estimate compares against the manifest stored with the installation, so the first build's
  // manifest has to be on disk before the next pass.
  testkit::write_file(dirs("g").manifest_json(), core::manifest_to_json(first));
  server::FileMap changed = FILES;
  // Only the small file differs, so the content of game.bin need not be downloaded again.
  changed["data/readme.txt"] = "hello again";
  const core::Manifest second = served_.publish("g", "2", changed).manifest;
  EXPECT_EQ(refresh(true), std::nullopt);
  ASSERT_EQ(game("g").download_estimate->version, "2");
  EXPECT_EQ(game("g").download_estimate->bytes, client::download_size(first, second).second);
  // The space needed also depends on the game's chunk cache, so the expected value is worked out
  // with the same folder.
  EXPECT_EQ(game("g").download_estimate->needed,
            client::estimate_update(first, second, dirs("g").chunk_cache()).needed_bytes);
  EXPECT_LT(game("g").download_estimate->bytes, client::download_size(std::nullopt, second).second);

  // The installed version needs no estimate: the earlier one is left as it is.
  engine([&](EngineState& state) { state.find_game("g")->installed_version = "2"; });
  // The old estimate is removed so that a new one would be noticed. The pass must leave it empty
  // and fetch no third manifest.
  engine([&](EngineState& state) { state.find_game("g")->download_estimate.reset(); });
  EXPECT_EQ(refresh(true), std::nullopt);
  EXPECT_EQ(requests_to("/cdn/manifests/"), 2u);
  EXPECT_FALSE(game("g").download_estimate);
  EXPECT_EQ(game("g").latest->version, "2");
}

TEST_F(CatalogueRefresh, ANewVersionWithoutABuildForThePlatformIsNoProblem) {
  served_.add_game("g");
  server::test::PublishOptions options;
  // The only build is for macos-aarch64, so the test relies on running for another platform.
  options.platforms = {"macos-aarch64"};
  served_.publish("g", "1", FILES, options);
  make_launcher();
  EXPECT_EQ(refresh(true), std::nullopt);
  // The pointer is still taken over. Only the estimate is left out, and no manifest is requested
  // for it.
  ASSERT_TRUE(game("g").latest);
  EXPECT_EQ(game("g").latest->version, "1");
  EXPECT_FALSE(game("g").download_estimate);
  EXPECT_EQ(requests_to("/cdn/manifests/"), 0u);
}

}  // namespace
}  // namespace torvane::backend
