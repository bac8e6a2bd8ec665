/*
 * Signs the user in with a device code: it asks for a code, shows it, opens the web page and polls
 * until the user approves, refuses or runs out of time. The token then fetches the account, the
 * session is stored and a forced refresh follows. Every way out is a SignInOutcome, which
 * sign_in_task turns into engine state and messages. Cancelling is cooperative: the flag is looked
 * at between steps and does not interrupt a wait.
 */
#include "torvane/backend/catalogue/sign_in.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <limits>
#include <utility>

#include "torvane/backend/account/session.hpp"
#include "torvane/backend/catalogue/refresh.hpp"
#include "torvane/backend/state/error_message.hpp"
#include "torvane/backend/state/open_with_system.hpp"
#include "torvane/client/remote/account.hpp"

namespace torvane::backend {

namespace {

using client::ClientError;
using client::DeviceTokenPoll;
using runtime::Clock;

// Converts a count from the server without overflow: the largest whole number of seconds the
// clock's duration can hold is the limit, and from there on the result is the maximum.
Clock::duration saturating_seconds(std::uint64_t seconds) {
  using Seconds = std::chrono::duration<std::uint64_t>;
  constexpr auto most = std::chrono::duration_cast<Seconds>(Clock::duration::max()).count();
  if (seconds >= most) return Clock::duration::max();
  return std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

// Compares against the room left instead of adding first, since the sum itself could overflow.
// With a maximum of 100, 90 and 20 give 90 > 80 and so 100. `b` must not be negative.
Clock::duration saturating_sum(Clock::duration a, Clock::duration b) {
  return a > Clock::duration::max() - b ? Clock::duration::max() : a + b;
}

// `at` must not lie before the clock's epoch, or the subtraction could overflow.
Clock::time_point saturating_later(Clock::time_point at, Clock::duration wait) {
  return wait > Clock::time_point::max() - at ? Clock::time_point::max() : at + wait;
}

// The address comes from the server: only a web address goes to the system,
// and the page offers to open it again when this fails.
void open_verification_page(LauncherState& launcher, std::string_view url) {
  static_cast<void>(open_web_address(launcher, url));
}

void show_prompt(LauncherState& launcher, const client::DeviceCode& code) {
  launcher.with_engine(
      [&](EngineState& engine) { engine.sign_in = SignInPrompt{code.user_code, code.verification_uri_complete}; });
  launcher.notify_changed();
}

// The token once the user has approved, or how the sign-in ends without one.
asio::awaitable<Result<std::string, SignInOutcome>> await_approval(LauncherState& launcher,
                                                                   const client::RemoteClient& remote,
                                                                   const client::DeviceCode& code,
                                                                   const runtime::CancelFlag& cancel) {
  Clock& clock = launcher.clock();
  // Fixed once before the first poll; slowing down later does not extend it.
  const Clock::time_point deadline = saturating_later(clock.now(), saturating_seconds(code.expires_in));
  // A zero interval would poll without a pause, so it becomes one second.
  Clock::duration interval = code.interval == 0 ? std::chrono::seconds(1) : saturating_seconds(code.interval);
  int failures = 0;
  for (;;) {
    // Within what the clock can represent.
    co_await clock.sleep_for(std::min(interval, Clock::time_point::max() - clock.now()));
    // Checked after each sleep and before the next request, so a cancelled sign-in sends no
    // further poll. A cancel that arrives during a poll is noticed after the following sleep,
    // unless that poll already brings the token or an ending.
    if (cancel.is_cancelled()) co_return fail(SignInOutcome(SignInCancelled{}));
    if (clock.now() > deadline) co_return fail(SignInOutcome(SignInFailed{std::string(SIGN_IN_EXPIRED)}));

    auto poll = co_await client::poll_device_token(remote, code.device_code);
    if (!poll) {
      // No answer at all; any answer restarts the count.
      if (poll.error().is<ClientError::Network>() && failures < TOLERATED_POLL_FAILURES) {
        // Counts network failures in a row. If the limit were 3, three would be retried and the
        // fourth would end the sign-in; other errors end it at once.
        ++failures;
        continue;
      }
      co_return fail(SignInOutcome(SignInFailed{error_message(poll.error())}));
    }
    failures = 0;
    if (auto* token = std::get_if<DeviceTokenPoll::Token>(&poll->outcome)) co_return std::move(token->access_token);
    // The longer interval stays for the rest of the sign-in, and each further request to slow down
    // adds another step. An outcome that matches none of these checks simply leads to the next
    // wait.
    if (poll->is<DeviceTokenPoll::SlowDown>()) interval = saturating_sum(interval, SLOW_DOWN_STEP);
    if (poll->is<DeviceTokenPoll::Denied>()) co_return fail(SignInOutcome(SignInFailed{std::string(SIGN_IN_DENIED)}));
    if (poll->is<DeviceTokenPoll::Expired>()) co_return fail(SignInOutcome(SignInFailed{std::string(SIGN_IN_EXPIRED)}));
  }
}

}  // namespace

asio::awaitable<SignInOutcome> device_sign_in(std::shared_ptr<LauncherState> launcher, runtime::CancelFlag cancel) {
  const std::shared_ptr<client::RemoteClient> remote = launcher->current_remote();
  auto code = co_await client::request_device_code(*remote);
  if (!code) co_return SignInFailed{error_message(code.error())};
  // A newer sign-in took over while this one asked for its code.
  if (cancel.is_cancelled()) co_return SignInCancelled{};
  // Shown before the browser is opened, so the code and address are on the page even if opening
  // fails.
  show_prompt(*launcher, *code);
  open_verification_page(*launcher, code->verification_uri_complete);

  auto approval = await_approval(*launcher, *remote, *code, cancel);
  auto token = co_await std::move(approval);
  if (!token) co_return std::move(token).error();

  auto account = co_await client::fetch_account(*remote, *token);
  if (!account) co_return SignInFailed{error_message(account.error())};
  std::string api = launcher->with_engine([](EngineState& engine) { return engine.settings.api_url; });
  // Copied because the account's own string is moved into the session on the next line, while the
  // outcome still needs the address.
  const std::string email = account->email;
  Session session{std::move(api), std::move(*token), std::move(account->email), std::move(account->name)};
  auto stored = co_await store_session(launcher, std::move(session));
  if (!stored) co_return SignInFailed{std::move(stored).error()};

  // Awaited before the outcome is returned, so the prompt is cleared and the greeting posted only
  // after this pass. A problem in the pass does not undo the sign-in.
  co_await run_refresh(launcher, true);
  co_return SignedIn{email};
}

asio::awaitable<void> sign_in_task(std::shared_ptr<LauncherState> launcher, runtime::CancelFlag cancel) {
  const SignInOutcome outcome = co_await device_sign_in(launcher, std::move(cancel));
  // Points into `outcome`, which therefore has to outlive the uses of `failed` below.
  const auto* failed = std::get_if<SignInFailed>(&outcome);
  if (failed) fmt::print(stderr, "sign-in failed: {}\n", failed->sentence);
  // A cancelled sign-in whose place a newer one has taken leaves that one's prompt alone.
  const bool superseded = std::holds_alternative<SignInCancelled>(outcome) &&
                          launcher->sign_in_cancel.with([](const std::optional<runtime::CancelFlag>& newest) {
                            // This task's own flag is cancelled by now, so a live flag must belong
                            // to a newer sign-in. If the stored flag is cancelled too, or there is
                            // none, nobody has taken over and the prompt is cleared.
                            return newest && !newest->is_cancelled();
                          });
  // Prompt and message change in one engine access, followed by one notification. A cancelled
  // sign-in posts no message.
  launcher->with_engine([&](EngineState& engine) {
    if (!superseded) engine.sign_in.reset();
    if (failed) post_message(engine, failed->sentence);
    if (const auto* signed_in = std::get_if<SignedIn>(&outcome)) {
      post_message(engine, fmt::format("Signed in as {}.", signed_in->email));
    }
  });
  launcher->notify_changed();
}

}  // namespace torvane::backend
