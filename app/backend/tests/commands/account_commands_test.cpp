// The account commands (signing in and out, opening addresses), the launcher
// update commands and the file dialogs.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../update/release_host.hpp"
#include "commands_fixture.hpp"
#include "torvane/backend/account/session.hpp"
#include "torvane/backend/commands/dialog_commands.hpp"
#include "torvane/backend/commands/launcher_update_commands.hpp"
#include "torvane/backend/state/open_with_system.hpp"
#include "torvane/backend/update/install.hpp"
#include "torvane/backend/update/update_task.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend {
namespace {

namespace fs = std::filesystem;
namespace server = torvane::catalogue_server;
using test::NULL_ANSWER;
using test::rejected;
using test::resolved;

constexpr std::string_view DEVICE_CODE = "/api/auth/device/code";
constexpr std::string_view EMAIL = "ana@example.com";

// `SetUp` makes no launcher, because the tests need different settings and sessions. Each test
// calls `make_launcher` itself before its first command.
class AccountCommands : public test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    ASSERT_TRUE(served_.catalogue().add_user(std::string(EMAIL), "Ana"));
  }

  std::optional<SignInPrompt> prompt() {
    return engine([](EngineState& e) { return e.sign_in; });
  }
  std::optional<std::string> message() {
    return engine([](EngineState& e) -> std::optional<std::string> {
      if (!e.message) return std::nullopt;
      return e.message->text;
    });
  }
  // Dispatches sign_in and waits until its task sleeps before its first poll.
  void sign_in_and_wait() {
    // A failed assertion here leaves only this helper; the calling test goes on with its next
    // line.
    ASSERT_EQ(call("sign_in"), NULL_ANSWER);
    wait_for([&] { return clock_->sleepers() == 1; });
  }
  // Ends the one sign-in under way and waits until nothing holds the
  // launcher but the test.
  void end_sign_in() {
    EXPECT_EQ(call("cancel_sign_in"), NULL_ANSWER);
    // The cancel command sets the flag, but the task is asleep on the test clock and sees it only
    // once its wait is over.
    clock_->advance_to_next();
    wait_for([&] { return launcher_.use_count() == 1; });
  }
};

TEST_F(AccountCommands, SignInShowsThePromptAndASecondCallOnlyOpensItAgain) {
  make_launcher();
  server_->accounts().script_polls({server::DevicePoll::Pending, server::DevicePoll::Approve}, std::string(EMAIL));
  sign_in_and_wait();
  ASSERT_TRUE(prompt());
  const SignInPrompt shown = *prompt();
  EXPECT_EQ(opener->opened(), std::vector<std::string>{shown.url});

  EXPECT_EQ(call("sign_in"), NULL_ANSWER);
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{shown.url, shown.url}));
  // The second call opened the same address again without asking the server for another code.
  EXPECT_EQ(requests_of(DEVICE_CODE), 1u);
  EXPECT_EQ(prompt()->code, shown.code);

  // When the address can't be opened again the page gets the opener's reason, yet the sign-in goes
  // on; the steps below still bring it to its approval.
  opener->fail_with("no browser");
  EXPECT_EQ(call("sign_in"), rejected("no browser"));

  // Two scripted answers take two waits: the first ends in Pending, the second in Approve.
  clock_->advance_to_next();
  advance_to_next_wait();
  // The prompt and the message are waited for separately, so the test does not depend on which of
  // them changes first.
  wait_for([&] { return !prompt(); });
  wait_for([&] { return message().has_value(); });
  EXPECT_EQ(message(), fmt::format("Signed in as {}.", EMAIL));
  ASSERT_TRUE(launcher_->session.get());
  EXPECT_EQ(launcher_->session.get()->email, EMAIL);
}

TEST_F(AccountCommands, ANewerSignInTakesOverFromOneStillAskingForItsCode) {
  make_launcher();
  // How many holders of the launcher one waiting sign-in makes.
  sign_in_and_wait();
  // Measured rather than written as a number, so the test need not know how many references a
  // sign-in task holds. When the count is back at this value later on, only one of the two tasks
  // is left.
  const long one_sign_in = launcher_.use_count();
  end_sign_in();
  const std::size_t opened_before = opener->opened().size();

  // Holds back the next code request alone, so that the newer sign-in gets its code while the
  // older one is still waiting for its own.
  server_->faults().push(server::Route::DeviceCode, server::Fault::wait(std::chrono::milliseconds(300)));
  ASSERT_EQ(call("sign_in"), NULL_ANSWER);
  // Its request has reached the server and is held there.
  wait_for([&] { return requests_of(DEVICE_CODE) == 2; });
  // No prompt is shown yet, so this call starts a sign-in of its own instead of opening an address
  // again.
  sign_in_and_wait();
  // The earlier one got its code late, saw its flag set and went quietly.
  wait_for([&] { return requests_of(DEVICE_CODE) == 3 && launcher_.use_count() == one_sign_in; });
  ASSERT_TRUE(prompt());
  const std::vector<std::string> opened = opener->opened();
  // Two calls, but just one more address opened: the code that came late was dropped without being
  // shown or opened.
  ASSERT_EQ(opened.size(), opened_before + 1);
  EXPECT_EQ(opened.back(), prompt()->url);
  EXPECT_FALSE(message());
  end_sign_in();
}

TEST_F(AccountCommands, CancelSignInClearsThePromptAtOnceAndAlwaysSignals) {
  make_launcher();
  // With no sign-in under way the command still succeeds and changes nothing.
  EXPECT_EQ(call("cancel_sign_in"), NULL_ANSWER);
  EXPECT_FALSE(prompt());
  sign_in_and_wait();
  ASSERT_TRUE(prompt());
  EXPECT_EQ(call("cancel_sign_in"), NULL_ANSWER);
  // The clock has not moved yet, so it is the command that clears the prompt and not the sleeping
  // task. When the task wakes afterwards it must neither put the prompt back nor poll.
  EXPECT_FALSE(prompt());
  EXPECT_FALSE(launcher_->sign_in_cancel.get());
  clock_->advance_to_next();
  wait_for([&] { return launcher_.use_count() == 1; });
  EXPECT_FALSE(prompt());
  EXPECT_FALSE(message());
  EXPECT_EQ(requests_of("/api/auth/device/token"), 0u);
}

TEST_F(AccountCommands, SignOutEndsTheSessionThenRefreshes) {
  const std::string token = server_->accounts().open_session(EMAIL);
  make_launcher({}, Session{server_->base_url(), token, std::string(EMAIL), "Ana"});
  // Only the file's existence matters, since signing out has to remove it. It is written after the
  // launcher is made, so its contents are not read as a session at start-up.
  testkit::write_file(data_ / "session.json", "{}");
  // The later check compares with this number, so list requests made before signing out don't
  // disturb it.
  const std::size_t lists = requests_of("/api/games");

  EXPECT_EQ(call("sign_out"), NULL_ANSWER);
  EXPECT_EQ(message(), fmt::format("Signed out {}.", EMAIL));
  EXPECT_FALSE(launcher_->session.get());
  EXPECT_FALSE(fs::exists(data_ / "session.json"));
  EXPECT_EQ(session_token(*launcher_).error(), "Sign in first.");
  // The server no longer knows the token either, so signing out did more than forget it locally.
  EXPECT_FALSE(server_->accounts().session_email(token));
  // Read without waiting: the refresh has already asked for the list by the time the command
  // answers.
  EXPECT_EQ(requests_of("/api/games"), lists + 1);
}

TEST_F(AccountCommands, SignOutWhileSignedOutOnlyRefreshes) {
  make_launcher();
  EXPECT_EQ(call("sign_out"), NULL_ANSWER);
  EXPECT_FALSE(message());
  // Without a session there is nothing to end on the server, so only the list is asked for.
  EXPECT_EQ(requests_of("/api/auth/sign-out"), 0u);
  EXPECT_EQ(requests_of("/api/games"), 1u);
}

TEST_F(AccountCommands, SignOutFromAServerThatIsGoneStillSignsOutHere) {
  Settings settings;
  // A local port on which nothing is expected to listen, so that the sign-out request fails. The
  // session is dropped and the usual message shown all the same.
  settings.api_url = "http://127.0.0.1:1";
  make_launcher(std::move(settings), Session{"http://127.0.0.1:1", "secret", std::string(EMAIL), "Ana"});
  EXPECT_EQ(call("sign_out"), NULL_ANSWER);
  EXPECT_EQ(message(), fmt::format("Signed out {}.", EMAIL));
  EXPECT_FALSE(launcher_->session.get());
}

TEST_F(AccountCommands, OpenUrlOpensOnlyWebAddresses) {
  make_launcher();
  EXPECT_EQ(call("open_url", R"({"url":"https://example.com/help?a=1#top"})"), NULL_ANSWER);
  // The scheme is matched without regard to case, and the address is passed on exactly as it was
  // written.
  EXPECT_EQ(call("open_url", R"({"url":"HTTP://example.com"})"), NULL_ANSWER);
  // Besides other schemes and bare paths the list has an empty string and an address with a
  // leading space: nothing is trimmed before the check.
  for (const char* other : {"/etc/passwd", "file:///etc/passwd", "javascript:alert(1)", "smb://host/share",
                            "~/Games", "", " https://example.com", "ftp://example.com"}) {
    EXPECT_EQ(call("open_url", fmt::format(R"({{"url":{}}})", json::to_json(std::string(other)))),
              rejected(std::string(ONLY_WEB_ADDRESSES)))
        << other;
  }
  // Compared after all the refusals, so it also shows that none of them reached the opener.
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{"https://example.com/help?a=1#top", "HTTP://example.com"}));

  opener->fail_with("no handler for that");
  EXPECT_EQ(call("open_url", R"({"url":"https://example.com"})"), rejected("no handler for that"));
}

// Exercises the install and check commands with the installing step replaced, so no test touches a
// real installation.
class LauncherUpdateCommands : public test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    make_launcher();
    // Reads `install_failure` at the time of each call, so a test can set it after `SetUp`. The
    // version is noted before the failure is returned, and failed attempts therefore count in
    // `installed` too.
    install_update = [this](const PendingLauncherUpdate& release) -> Result<void, std::string> {
      installed.push_back(release.version);
      if (install_failure) return fail(*install_failure);
      return {};
    };
  }
  void keep_release(std::string version) {
    PendingLauncherUpdate release;
    release.version = std::move(version);
    // Any bytes will do, as the replaced install step looks only at the version.
    release.installer = {1, 2, 3};
    launcher_->pending_update.set(std::move(release));
  }
  void publish_in(std::string_view phase) {
    engine([&](EngineState& e) {
      e.publish = PublishProgress{};
      e.publish->phase = phase;
    });
  }
  // Dispatches install_launcher_update; none when it was never answered.
  std::optional<test::Answer> install() {
    // The box is shared because the command may keep its own hold on it after this function has
    // returned.
    auto box = std::make_shared<test::AnswerBox>();
    EXPECT_TRUE(dispatch("install_launcher_update", json::Value(json::Value::Object{}), box));
    // A wait of zero takes only an answer given while the command was being dispatched; an answer
    // that came later would count as none.
    return box->wait(std::chrono::milliseconds(0));
  }

  std::vector<std::string> installed;
  std::optional<std::string> install_failure;
};

TEST_F(LauncherUpdateCommands, InstallChecksJobsThenThePublishThenTheDownload) {
  // A job and a publish are both set up so that the order shows: the job's message comes first,
  // and the publish's only after the job is cleared.
  engine([](EngineState& e) {
    GameEntry game = test::game_named("g", "G");
    game.job = JobProgress{};
    e.games.push_back(std::move(game));
  });
  publish_in("uploading");
  EXPECT_EQ(install(), rejected(std::string(WAIT_FOR_DOWNLOADS)));
  engine([](EngineState& e) { e.games.front().job.reset(); });
  EXPECT_EQ(install(), rejected(std::string(WAIT_FOR_PUBLISH)));
  for (const char* phase : {"scanning", "committing"}) {
    publish_in(phase);
    EXPECT_EQ(install(), rejected(std::string(WAIT_FOR_PUBLISH))) << phase;
  }
  // An ended publish no longer blocks, whether it went well or not, so the check moves on to the
  // download, and none is kept here.
  for (const char* phase : {"done", "failed"}) {
    publish_in(phase);
    EXPECT_EQ(install(), rejected(std::string(NO_UPDATE_DOWNLOADED))) << phase;
  }
  EXPECT_TRUE(installed.empty());
  EXPECT_EQ(*restarts, 0);
}

TEST_F(LauncherUpdateCommands, AFailedInstallKeepsTheRelease) {
  keep_release("0.2.0");
  install_failure = "disk full";
  EXPECT_EQ(install(), rejected("Couldn't install the update: disk full"));
  // The second attempt gets as far as the install step again, which it could not do if the first
  // failure had dropped the release.
  EXPECT_EQ(install(), rejected("Couldn't install the update: disk full"));
  EXPECT_EQ(installed, (std::vector<std::string>{"0.2.0", "0.2.0"}));
  EXPECT_TRUE(launcher_->pending_update.get());
  EXPECT_EQ(*restarts, 0);
}

TEST_F(LauncherUpdateCommands, AnInstallThatReturnsRestartsWithoutAnswering) {
  // A running game does not hold the restart back.
  engine([](EngineState& e) {
    GameEntry game = test::game_named("g", "G");
    game.watch = std::make_shared<ProcessWatch>();
    e.games.push_back(std::move(game));
  });
  keep_release("0.2.0");
  // On success the command ends in a restart, so no answer is expected. The kept release is gone
  // by then, unlike after a failure.
  EXPECT_EQ(install(), std::nullopt);
  EXPECT_EQ(installed, std::vector<std::string>{"0.2.0"});
  EXPECT_FALSE(launcher_->pending_update.get());
  EXPECT_EQ(*restarts, 1);
}

TEST_F(LauncherUpdateCommands, CheckingWithUpdatesSwitchedOff) {
  // An address of nothing but spaces counts as switched off. The variable belongs to the whole
  // process, so it has to be removed again before other tests run.
  ASSERT_EQ(setenv("TORVANE_LAUNCHER_UPDATE_URL", "  ", 1), 0);
  EXPECT_EQ(call("check_launcher_update"), rejected(std::string(UPDATES_OFF)));
  ASSERT_EQ(unsetenv("TORVANE_LAUNCHER_UPDATE_URL"), 0);
}

// A check the page asks for trusts the hosts the launcher's own checks trust.
TEST_F(LauncherUpdateCommands, CheckingRunsWithTheLaunchersUpdaterSettings) {
  const testkit::TempFolder folder;
  test::ReleaseHost host(folder.path());
  // An empty 204 answer means that there is no newer release, which is why the phase checked at
  // the end is `UP_TO_DATE`.
  host.serve("/latest.json", test::Served::empty(204));
  // Must be set before the command is called: the check can trust the test host only through this
  // certificate file.
  updater.ca_file = host.ca_file();
  ASSERT_EQ(setenv("TORVANE_LAUNCHER_UPDATE_URL", host.url("/latest.json").c_str(), 1), 0);
  const test::Answer answer = call("check_launcher_update");
  // Removed straight after the call, ahead of the checks on its answer.
  ASSERT_EQ(unsetenv("TORVANE_LAUNCHER_UPDATE_URL"), 0);
  EXPECT_EQ(answer, NULL_ANSWER);
  EXPECT_EQ(host.requests("/latest.json"), 1);
  EXPECT_EQ(engine([](EngineState& e) { return e.launcher_update.phase; }), update_phase::UP_TO_DATE);
}

// The dialogs are replaced by an object that the test answers. A command begun with `start` stays
// open until the test calls `answer` or `drop`, so `call` is used only where a command answers
// without a dialog.
class DialogCommands : public test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    make_launcher();
  }
  // Dispatches a dialog command; its answer comes once the dialog is answered.
  std::shared_ptr<test::AnswerBox> start(std::string_view name, std::string_view arguments = "{}") {
    auto box = std::make_shared<test::AnswerBox>();
    // The parsed result is dereferenced unchecked, so `arguments` must be valid JSON.
    EXPECT_TRUE(dispatch(name, *json::parse<json::Value>(arguments), box));
    return box;
  }
  std::string save_arguments(std::string_view file_name, std::string_view contents) {
    // `to_json` adds the quotes and escapes line ends, so contents with CR and LF arrive as the
    // same bytes.
    return fmt::format(R"({{"fileName":{},"contents":{}}})", json::to_json(std::string(file_name)),
                       json::to_json(std::string(contents)));
  }
  const testkit::TempFolder folder;
};

TEST_F(DialogCommands, PickFolderAnswersTheChoiceOrNull) {
  auto box = start("pick_folder");
  dialogs->answer("/home/ana/Games");
  EXPECT_EQ(box->wait(), resolved(R"("/home/ana/Games")"));

  box = start("pick_folder");
  dialogs->answer(std::nullopt);
  EXPECT_EQ(box->wait(), resolved("null"));

  // Not a local path: as if nothing was chosen.
  box = start("pick_folder");
  dialogs->answer("smb://host/share");
  EXPECT_EQ(box->wait(), resolved("null"));

  box = start("pick_folder");
  // The byte ff can't occur in UTF-8. It is replaced by U+FFFD, the bytes ef bf bd, so that the
  // answer is still valid text for the page.
  dialogs->answer(std::string("/home/\xff"));
  EXPECT_EQ(box->wait(), resolved("\"/home/\xef\xbf\xbd\""));
}

TEST_F(DialogCommands, TheAnswerWaitsForTheUser) {
  auto box = start("pick_folder");
  // Twenty milliseconds without an answer stand for "still waiting"; the command is then completed
  // normally below.
  EXPECT_EQ(box->wait(std::chrono::milliseconds(20)), std::nullopt);
  // Meanwhile other commands are answered.
  EXPECT_EQ(call("get_snapshot").resolved, true);
  dialogs->answer("/x");
  EXPECT_EQ(box->wait(), resolved(R"("/x")"));
}

TEST_F(DialogCommands, ADialogThatGoesWithoutAnAnswerIsAFailure) {
  auto box = start("pick_folder");
  dialogs->drop();
  const auto answer = box->wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->resolved);
  // Looks for one word only, so the sentence may be reworded as long as it still mentions the
  // dialog.
  EXPECT_NE(answer->text.find("dialog"), std::string::npos) << answer->text;
}

TEST_F(DialogCommands, SaveTextFileWritesWhereTheUserChoseAndNowhereElse) {
  const fs::path chosen = folder / "elsewhere.txt";
  // The suggested name climbs out of its folder on purpose. It is handed to the dialog unchanged,
  // but the path the user picks alone decides where the file goes. The mixed line ends and the
  // two-byte character must reach the file unaltered.
  auto box = start("save_text_file", save_arguments("../../suggested.txt", "line 1\r\nline 2\n\xc3\xa9"));
  dialogs->answer(chosen.string());
  EXPECT_EQ(box->wait(), resolved(json::to_json(chosen.string())));
  EXPECT_EQ(testkit::read_file(chosen), "line 1\r\nline 2\n\xc3\xa9");
  EXPECT_EQ(dialogs->suggested(), std::vector<std::string>{"../../suggested.txt"});
  // Exactly one entry in the folder: the chosen file, with no temporary file left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

  // An existing file is emptied first; empty contents make an empty file.
  box = start("save_text_file", save_arguments("a.txt", ""));
  dialogs->answer(chosen.string());
  EXPECT_EQ(box->wait(), resolved(json::to_json(chosen.string())));
  EXPECT_EQ(testkit::read_file(chosen), "");
}

TEST_F(DialogCommands, SaveTextFileCancelledOrNotLocalWritesNothing) {
  auto box = start("save_text_file", save_arguments("a.txt", "x"));
  dialogs->answer(std::nullopt);
  EXPECT_EQ(box->wait(), resolved("null"));
  box = start("save_text_file", save_arguments("a.txt", "x"));
  // A relative path is treated like a cancelled dialog. If it were used, the file would land below
  // the process's working directory, which is where the last check looks.
  dialogs->answer("relative/a.txt");
  EXPECT_EQ(box->wait(), resolved("null"));
  EXPECT_FALSE(fs::exists("relative/a.txt"));
}

TEST_F(DialogCommands, ASaveThatFailsSaysWhere) {
  const fs::path locked = folder / "locked";
  fs::create_directories(locked);
  // Without the write permission no file can be created in the folder, though it can still be
  // entered and listed.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path target = locked / "out.txt";
  auto box = start("save_text_file", save_arguments("out.txt", "x"));
  dialogs->answer(target.string());
  const auto answer = box->wait();
  // Given back before the first assertion, which may leave the test early and would otherwise
  // leave the folder locked.
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_TRUE(answer);
  if (geteuid() == 0) {
    // Root writes anywhere; a folder in place of the file fails for everyone.
    EXPECT_TRUE(answer->resolved);
    // Permission bits don't stop root, so the first save went through. Saving onto the folder
    // itself fails for root as well, and exercises the same message with another reason.
    box = start("save_text_file", save_arguments("out.txt", "x"));
    dialogs->answer(locked.string());
    EXPECT_EQ(box->wait(), rejected(fmt::format("Couldn't save {}: Is a directory", locked.string())));
    return;
  }
  EXPECT_EQ(*answer, rejected(fmt::format("Couldn't save {}: Permission denied", target.string())));
}

TEST_F(DialogCommands, WithoutDialogsTheCommandsSaySo) {
  // Taken away after the launcher was made, so the commands look for the dialogs when they run.
  // They are rejected at once, with nobody to wait for, which is why `call` can be used here.
  dialogs.reset();
  EXPECT_EQ(call("pick_folder"), rejected(std::string(NO_DIALOGS)));
  EXPECT_EQ(call("save_text_file", save_arguments("a", "b")), rejected(std::string(NO_DIALOGS)));
}

}  // namespace
}  // namespace torvane::backend
