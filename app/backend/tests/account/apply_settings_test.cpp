#include "torvane/backend/account/apply_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "account_launcher.hpp"
#include "torvane/backend/account/settings_file.hpp"
#include "torvane/backend/account/settings_rules.hpp"

namespace torvane::backend {
namespace {

using test::AccountLauncher;

// Carries the same address that start() puts in the settings, so only a test that applies another
// address signs this session out.
const Session ANA{"http://old.test", "tv_token_a", "ana@example.com", "Ana"};

Settings settings_for(std::string api) {
  Settings settings = default_settings();
  settings.api_url = std::move(api);
  settings.libraries = {"/games"};
  return settings;
}

class ApplySettings : public testing::Test {
 protected:
  // Sets a grant and a fetch time by hand, so that a test can tell whether applying settings
  // dropped them or left them alone.
  std::shared_ptr<LauncherState> start(std::optional<Session> session, bool broken = false) {
    launcher = account.make(settings_for("http://old.test"), std::move(session), broken);
    launcher->current_remote()->set_grant(test::READABLE_GRANT);
    launcher->catalogue_fetched_at.set(account.fixture.clock->now());
    return launcher;
  }
  Settings current() { return launcher->with_engine([](EngineState& engine) { return engine.settings; }); }
  std::optional<UserMessage> message() {
    return launcher->with_engine([](EngineState& engine) { return engine.message; });
  }

  // Declared before `launcher`, so it is destroyed after it: the io_context and thread pool
  // outlive the fixture's reference to the launcher.
  AccountLauncher account;
  std::shared_ptr<LauncherState> launcher;
};

TEST_F(ApplySettings, SameAddressKeepsTheSessionButNotTheClientsGrant) {
  start(ANA);
  const auto old_remote = launcher->current_remote();
  Settings next = settings_for("  http://old.test//  ");
  next.check_interval_secs = 5;
  ASSERT_TRUE(apply_settings(*launcher, next));

  Settings stored = normalize_settings(next);
  EXPECT_EQ(current(), stored);
  auto file = parse_settings(testkit::read_file(account.data / "settings.json"));
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, stored);

  // Comparing pointers shows that the client is rebuilt even though its address is unchanged; the
  // new one starts without a grant.
  const auto remote = launcher->current_remote();
  EXPECT_NE(remote, old_remote);
  EXPECT_EQ(remote->api(), "http://old.test");
  EXPECT_EQ(remote->current_grant(), nullptr);
  EXPECT_NE(old_remote->current_grant(), nullptr);  // work that took it goes on with it
  EXPECT_EQ(remote->cdn_base(), "http://old.test/cdn");

  EXPECT_EQ(launcher->session.get(), ANA);
  EXPECT_FALSE(message());
  EXPECT_EQ(launcher->catalogue_fetched_at.get(), std::nullopt);
  EXPECT_TRUE(account.signalled(launcher->changed));
  EXPECT_TRUE(account.signalled(launcher->refresh_requested));
}

TEST_F(ApplySettings, NewAddressSignsOutOnlyWhoIsSignedIn) {
  start(ANA);
  // The session was handed over in memory only, so without this file the later check that
  // session.json is gone would pass for nothing.
  testkit::write_file(account.data / "session.json", "{}");
  ASSERT_TRUE(apply_settings(*launcher, settings_for("http://new.test")));
  EXPECT_EQ(launcher->session.get(), std::nullopt);
  EXPECT_EQ(launcher->with_engine([](EngineState& engine) { return engine.account; }), std::nullopt);
  ASSERT_TRUE(message());
  EXPECT_EQ(message()->text, "Signed out because the update server changed.");
  EXPECT_FALSE(std::filesystem::exists(account.data / "session.json"));
  EXPECT_EQ(launcher->current_remote()->api(), "http://new.test");
  EXPECT_EQ(current().api_url, "http://new.test");

  ASSERT_TRUE(apply_settings(*launcher, settings_for("http://newer.test")));
  EXPECT_EQ(message()->id, 1u);  // nobody to sign out, nothing said
}

TEST_F(ApplySettings, RefusalsChangeNothing) {
  start(ANA);
  const auto remote = launcher->current_remote();
  const Settings before = current();

  // " / " is empty once normalized, and it is refused before settings.json is written.
  auto empty = apply_settings(*launcher, settings_for(" / "));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Enter the server address.");
  EXPECT_FALSE(std::filesystem::exists(account.data / "settings.json"));

  // With the data folder gone the write fails, and the checks below show that a failed write comes
  // before any change in memory.
  std::filesystem::remove_all(account.data);
  auto unwritable = apply_settings(*launcher, settings_for("http://new.test"));
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), "No such file or directory");

  EXPECT_EQ(current(), before);
  EXPECT_EQ(launcher->current_remote(), remote);
  EXPECT_EQ(launcher->session.get(), ANA);
  EXPECT_TRUE(launcher->catalogue_fetched_at.get());
  EXPECT_FALSE(account.signalled(launcher->refresh_requested));
}

// A settings.json that did not parse at start-up is kept once, beside the
// file, before the first write replaces it.
TEST_F(ApplySettings, FirstWriteKeepsAFileThatDidNotParse) {
  const auto path = account.data / "settings.json";
  const auto kept = account.data / "settings.json.broken";
  // The interval is a string instead of a number. The launcher does not read this file here; the
  // `true` passed to start() marks it as broken.
  testkit::write_file(path, R"({"libraries":["/my/games"],"check_interval_secs":"60"})");
  // An earlier kept copy must give way to the file that is broken now.
  testkit::write_file(kept, "an older one");
  start(std::nullopt, true);

  testing::internal::CaptureStderr();
  ASSERT_TRUE(apply_settings(*launcher, settings_for("http://new.test")));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("settings.json.broken"), std::string::npos) << said;
  EXPECT_EQ(testkit::read_file(kept), R"({"libraries":["/my/games"],"check_interval_secs":"60"})");
  EXPECT_EQ(testkit::read_file(path), settings_file_json(settings_for("http://new.test")));

  // The second write must not keep anything again: that would replace the user's broken file with
  // the valid JSON of the first write.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(write_launcher_settings(*launcher, settings_for("http://newer.test")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testkit::read_file(kept), R"({"libraries":["/my/games"],"check_interval_secs":"60"})");
  EXPECT_EQ(testkit::read_file(path), settings_file_json(settings_for("http://newer.test")));
}

TEST_F(ApplySettings, AFileThatParsedOrIsGoneIsNotKept) {
  const auto kept = account.data / "settings.json.broken";
  start(std::nullopt, false);
  testkit::write_file(account.data / "settings.json", "{}");
  ASSERT_TRUE(apply_settings(*launcher, settings_for("http://new.test")));
  EXPECT_FALSE(std::filesystem::exists(kept));

  // Flagged at start-up but removed since: nothing to keep, the write goes on.
  launcher = account.make(settings_for("http://old.test"), std::nullopt, true);
  // The apply above has just written this file, so it must be removed to reach the case of a flag
  // without a file.
  std::filesystem::remove(account.data / "settings.json");
  ASSERT_TRUE(apply_settings(*launcher, settings_for("http://new.test")));
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_TRUE(std::filesystem::exists(account.data / "settings.json"));
}

}  // namespace
}  // namespace torvane::backend
