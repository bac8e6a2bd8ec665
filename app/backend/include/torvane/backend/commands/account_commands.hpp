#pragma once
// The account commands that are more than one engine call: signing in and
// out, cancelling a sign-in, and opening an address from the page.

#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

// While a prompt is shown, opens its address again and starts nothing.
// Otherwise starts a new sign-in task; an earlier one still asking for its
// code is cancelled, so that only the newest sign-in shows a prompt.
Result<void, std::string> sign_in(const std::shared_ptr<LauncherState>& launcher);

// Never fails; the prompt goes at once and the task ends after its wait.
void cancel_sign_in(LauncherState& launcher);

// Tells the server (its answer is not looked at), signs out with "Signed
// out {}.", then runs a forced refresh. With no session only the refresh runs.
asio::awaitable<void> sign_out(std::shared_ptr<LauncherState> launcher);

// Only http and https addresses reach the system.
Result<void, std::string> open_url(LauncherState& launcher, std::string_view url);

}  // namespace torvane::backend
