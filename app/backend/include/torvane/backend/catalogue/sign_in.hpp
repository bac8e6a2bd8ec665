#pragma once
// Device-code sign-in: a code from the server shown in the page and its
// address opened in the browser, the server polled until the user has
// approved it there, then the account fetched, the session stored and a
// forced refresh run, so that private games appear.

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/runtime/cancel_flag.hpp"

namespace torvane::backend {

inline constexpr std::string_view SIGN_IN_EXPIRED = "The sign-in code expired. Try again.";
inline constexpr std::string_view SIGN_IN_DENIED = "Sign-in was denied in the browser.";
// Each slow-down answer lengthens the wait between polls by this, for good.
inline constexpr std::chrono::seconds SLOW_DOWN_STEP{5};
// Polls in a row without any answer that are passed over; the next one ends it.
inline constexpr int TOLERATED_POLL_FAILURES = 5;

struct SignedIn {
  std::string email;
};
struct SignInCancelled {};
struct SignInFailed {
  std::string sentence;
};
using SignInOutcome = std::variant<SignedIn, SignInCancelled, SignInFailed>;

// Every wait goes through the launcher's clock; the flag is looked at once
// the code has come (a sign-in cancelled by then shows no prompt) and right
// after each wait, so a poll, the account request, storing the session and
// the refresh run to their end once begun. Huge intervals and lifetimes
// saturate. Only an http or https address is opened; the sign-in goes on
// either way.
asio::awaitable<SignInOutcome> device_sign_in(std::shared_ptr<LauncherState> launcher, runtime::CancelFlag cancel);

// The task the sign_in command spawns: runs the sign-in, clears the prompt and
// posts "Signed in as {}." or the failure (also written to standard error as
// "sign-in failed: {}"); a cancelled sign-in says nothing, and leaves the
// prompt to a newer sign-in that has taken its place in sign_in_cancel.
asio::awaitable<void> sign_in_task(std::shared_ptr<LauncherState> launcher, runtime::CancelFlag cancel);

}  // namespace torvane::backend
