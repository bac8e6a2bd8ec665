/*
 * Runs the sign-in task against a local server whose poll answers are scripted, on a test clock
 * that moves only when told to. `begin` starts the task and returns once it sleeps or has ended,
 * `next_poll` ends one wait, and `finish` repeats that until the task is over. The tests then
 * compare the prompt and message in the engine state, the stored session, and the polls the server
 * saw. Waits and request counts add up over a whole test, so a second sign-in in the same test
 * counts on from the first.
 */
#include "torvane/backend/catalogue/sign_in.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "torvane/backend/account/session_file.hpp"
#include "torvane/backend/testing/engine_on_server.hpp"

namespace torvane::backend {
namespace {

namespace server = torvane::catalogue_server;

using namespace std::chrono_literals;
using runtime::Clock;
using server::DevicePoll;
using server::Fault;
using server::Route;

class SignIn : public test::EngineOnServer {
 protected:
  void SetUp() override {
    EngineOnServer::SetUp();
    // A failed assertion in `SetUp` keeps the test body from running, so the tests can rely on the
    // account being there.
    ASSERT_TRUE(served_.catalogue().add_user("ana@example.com", "Ana"));
    make_launcher();
  }

  // Starts the task and waits for its first wait, the prompt then shown.
  void begin(std::vector<DevicePoll> script, std::chrono::seconds interval = 5s,
             std::chrono::seconds expires_in = 600s) {
    // The lifetimes and the script have to be in place before the task starts, as asking for the
    // code is its first step.
    server_->accounts().set_device_settings({interval, expires_in, std::nullopt});
    server_->accounts().script_polls(std::move(script), "ana@example.com");
    start_task(sign_in_task(launcher_, cancel_));
    // The task may end without sleeping at all, for instance when the code's lifetime is zero;
    // waiting for a sleeper alone would then hang.
    wait_for([&] { return clock_->sleepers() == 1 || task_done(); });
  }
  // Ends the current wait and waits for the next one, or for the end.
  void next_poll() {
    clock_->advance_to_next();
    wait_for([&] { return clock_->sleepers() == 1 || task_done(); });
  }
  // Does nothing when the task has already ended. Otherwise the script, the code's lifetime or
  // repeated failures must bring it to an end.
  void finish() {
    while (!task_done()) next_poll();
  }

  std::optional<SignInPrompt> prompt() {
    return engine([](EngineState& state) { return state.sign_in; });
  }
  std::optional<std::string> message() {
    return engine([](EngineState& state) -> std::optional<std::string> {
      if (!state.message) return std::nullopt;
      return state.message->text;
    });
  }
  std::size_t polls() const { return requests_of("/api/auth/device/token"); }
  std::vector<Clock::duration> waits() const { return clock_->requested(); }

  // Shared by every sign-in of one test and reset by nothing here, so a test that cancels does so
  // in its last sign-in.
  runtime::CancelFlag cancel_;
};

TEST_F(SignIn, PendingThenApprovedStoresTheSessionAndRefreshes) {
  begin({DevicePoll::Pending, DevicePoll::Approve});
  ASSERT_TRUE(prompt());
  // Kept because the prompt is gone by the time the opened addresses are compared.
  const std::string url = prompt()->url;
  EXPECT_EQ(url, server_->base_url() + "/device?user_code=" + prompt()->code);
  EXPECT_EQ(polls(), 0u);  // the first poll comes one interval after the code is shown

  next_poll();
  EXPECT_EQ(polls(), 1u);
  EXPECT_TRUE(prompt());
  finish();
  EXPECT_EQ(polls(), 2u);
  EXPECT_EQ(waits(), (std::vector<Clock::duration>{5s, 5s}));
  EXPECT_FALSE(prompt());
  EXPECT_EQ(message(), "Signed in as ana@example.com.");
  EXPECT_EQ(opener_->opened, (std::vector<std::string>{url}));

  const auto session = launcher_->session.get();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->api, server_->base_url());
  EXPECT_EQ(session->email, "ana@example.com");
  EXPECT_EQ(session->name, "Ana");
  EXPECT_EQ(read_saved_session(data_ / "session.json"), session);
  EXPECT_EQ(engine([](EngineState& state) { return state.account->name; }), "Ana");

  // The forced pass went through the new session's grant.
  ASSERT_EQ(requests_of("/api/access/grant"), 1u);
  // The grant carries the token just received, which shows that the session was in place before
  // the pass began.
  for (const auto& request : server_->log().all()) {
    if (request.target == "/api/access/grant") {
      EXPECT_EQ(*request.header("Authorization"), "Bearer " + session->token);
    }
  }
}

TEST_F(SignIn, SessionAndRefreshComeBeforeThePromptClearsAndALateCancelIsTooLate) {
  // Holds the refresh for a second of real time, long enough to look at the state between the
  // approval and the end of the task.
  server_->faults().push(Route::AccessGrant, Fault::wait(1000ms));
  begin({DevicePoll::Approve});
  // `next_poll` would wait until the task has ended and miss the state in between, so the clock is
  // moved directly.
  clock_->advance_to_next();
  wait_for([&] { return requests_of("/api/access/grant") == 1; });
  // The refresh is under way: the session is stored, the prompt still shown.
  EXPECT_TRUE(prompt());
  EXPECT_TRUE(std::filesystem::exists(data_ / "session.json"));
  EXPECT_EQ(engine([](EngineState& state) { return state.account->email; }), "ana@example.com");
  EXPECT_TRUE(engine([](EngineState& state) { return state.checking; }));
  // The approval has already been acted on, so the flag changes nothing: the sign-in still ends
  // with its success message.
  cancel_.cancel();
  wait_for([&] { return task_done(); });
  EXPECT_FALSE(prompt());
  EXPECT_EQ(message(), "Signed in as ana@example.com.");
}

TEST_F(SignIn, SlowDownLengthensTheWaitForGood) {
  begin({DevicePoll::SlowDown, DevicePoll::SlowDown, DevicePoll::Pending, DevicePoll::Approve});
  finish();
  // Each SlowDown adds 5 s to the waits after it: 5, then 10, then 15. Pending leaves the wait at
  // 15 rather than returning to 5.
  EXPECT_EQ(waits(), (std::vector<Clock::duration>{5s, 10s, 15s, 15s}));
  EXPECT_EQ(message(), "Signed in as ana@example.com.");
}

TEST_F(SignIn, AnIntervalOfZeroPollsEverySecond) {
  begin({DevicePoll::Pending, DevicePoll::Approve}, 0s);
  finish();
  // An interval of zero is raised to one second, so the task does not poll without pause.
  EXPECT_EQ(waits(), (std::vector<Clock::duration>{1s, 1s}));
}

TEST_F(SignIn, FailuresEndItWithOneSentence) {
  struct Case {
    std::vector<DevicePoll> script;
    std::string sentence;
  };
  const Case cases[] = {
      {{DevicePoll::Pending, DevicePoll::Denied}, "Sign-in was denied in the browser."},
      {{DevicePoll::Expired}, "The sign-in code expired. Try again."},
      {{DevicePoll::NoToken}, "server error: no access token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    // Capturing starts before the task does, so that its line is not missed. Each round must also
    // collect its output, as GoogleTest allows only one stderr capture at a time.
    testing::internal::CaptureStderr();
    begin(c.script);
    finish();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sign-in failed: " + c.sentence + "\n");
    EXPECT_EQ(message(), c.sentence);
    EXPECT_FALSE(prompt());
    EXPECT_FALSE(launcher_->session.get());
    EXPECT_FALSE(std::filesystem::exists(data_ / "session.json"));
  }
}

TEST_F(SignIn, TheDeadlineEndsItWithoutAnotherPoll) {
  begin({DevicePoll::Pending, DevicePoll::Pending, DevicePoll::Pending}, 5s, 12s);
  finish();
  EXPECT_EQ(polls(), 2u);  // at 5 s and 10 s; at 15 s the code has expired
  EXPECT_EQ(message(), "The sign-in code expired. Try again.");

  // A lifetime of zero ends the task before its first wait, so `begin` returns through
  // `task_done()`.
  begin({DevicePoll::Approve}, 5s, 0s);
  finish();
  EXPECT_EQ(polls(), 2u);  // none for a code that expires at once
  EXPECT_EQ(message(), "The sign-in code expired. Try again.");
}

TEST_F(SignIn, FivePollsWithoutAnAnswerArePassedOverTheSixthEndsIt) {
  // A success answer cut off: no answer at all as far as the client can tell.
  server_->faults().push(Route::DeviceToken, Fault::cut_answer(200, R"({"access_token":"never"})", 0), 5);
  begin({DevicePoll::Pending, DevicePoll::Approve});
  finish();
  // Five cut answers, then Pending and Approve, make seven waits. The cut answers used up none of
  // the script.
  EXPECT_EQ(waits().size(), 7u);
  EXPECT_EQ(message(), "Signed in as ana@example.com.");

  begin({});
  // Stopped only after `begin`, so the code has been handed out and just the polls fail. The count
  // starts afresh for this sign-in: six waits, six failed polls, then the end.
  served_.stop();
  finish();
  EXPECT_EQ(waits().size(), 7u + 6u);
  EXPECT_EQ(message(), "Can't reach the update server.");
}

TEST_F(SignIn, ACancelEndsItAfterTheWaitSilently) {
  begin({DevicePoll::Approve});
  cancel_.cancel();
  testing::internal::CaptureStderr();
  // The flag is looked at when the wait ends, not during it, so the clock has to move before the
  // task can stop.
  next_poll();
  EXPECT_TRUE(task_done());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(polls(), 0u);
  EXPECT_FALSE(message());
  EXPECT_FALSE(prompt());
  EXPECT_FALSE(launcher_->session.get());
}

TEST_F(SignIn, AccountsWithoutANameOrWithoutAUser) {
  // `begin` scripts its polls for Ana, so this test writes out the same steps for another account.
  ASSERT_TRUE(served_.catalogue().add_user("nameless@example.com", ""));
  server_->accounts().set_device_settings({5s, 600s, std::nullopt});
  server_->accounts().script_polls({DevicePoll::Approve}, "nameless@example.com");
  start_task(sign_in_task(launcher_, cancel_));
  wait_for([&] { return clock_->sleepers() == 1; });
  finish();
  EXPECT_EQ(launcher_->session.get()->email, "nameless@example.com");
  EXPECT_EQ(launcher_->session.get()->name, "");

  // An account answer without any fields does not fail the sign-in: name and email become empty
  // strings, hence the message with nothing before its full stop.
  server_->faults().push(Route::Account, Fault::answer(200, "{}", "application/json"));
  begin({DevicePoll::Approve});
  finish();
  EXPECT_EQ(message(), "Signed in as .");
  EXPECT_EQ(engine([](EngineState& state) { return state.account->email; }), "");
}

TEST_F(SignIn, HugeLifetimesSaturateAndOnlyWebAddressesAreOpened) {
  server_->faults().push(Route::DeviceCode,
                         Fault::answer(200,
                                       R"({"device_code":"d","user_code":"ABCD-EFGH",)"
                                       R"("verification_uri_complete":"file:///etc/passwd",)"
                                       R"("interval":18446744073709551615,"expires_in":18446744073709551615})",
                                       "application/json"));
  start_task(sign_in_task(launcher_, cancel_));
  wait_for([&] { return clock_->sleepers() == 1; });
  EXPECT_EQ(prompt()->code, "ABCD-EFGH");
  EXPECT_EQ(prompt()->url, "file:///etc/passwd");
  // The interval, 2^64 - 1 seconds, is far more than the clock can hold, so the wait is cut to
  // what is left until its last time point.
  EXPECT_EQ(waits().back(), Clock::time_point::max() - clock_->now());
  cancel_.cancel();
  next_poll();
  EXPECT_TRUE(task_done());
  // The prompt shows the address as the server sent it, but only http and https addresses go to
  // the opener.
  EXPECT_TRUE(opener_->opened.empty());
  EXPECT_FALSE(message());
}

}  // namespace
}  // namespace torvane::backend
