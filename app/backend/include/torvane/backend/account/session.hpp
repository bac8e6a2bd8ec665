#pragma once
// The signed-in session: its token for the other concerns, storing a new one
// at the end of a sign-in, and signing out.

#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/state/session.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

inline constexpr std::string_view SIGN_IN_FIRST = "Sign in first.";

// A copy of the current session's bearer token, or "Sign in first.".
Result<std::string, std::string> session_token(LauncherState& launcher);

// Writes session.json with the token protected (on the blocking pool), then
// makes the session current and shows its account. A failed write is the
// system's text and changes nothing. The item of the session it replaces is
// deleted from the keyring afterwards, without waiting.
asio::awaitable<Result<void, std::string>> store_session(std::shared_ptr<LauncherState> launcher, Session session);

// Ends the session: forgets it, deletes session.json (failures ignored; its
// keyring item is deleted without waiting), drops the client's download grant,
// clears the account and posts `text`. Never fails; safe on the event thread.
void sign_out_with_message(LauncherState& launcher, std::string text);

// Signs out as above, but only while `token` is still the current session's:
// a refusal of a token that was signed out or replaced meanwhile says nothing
// of the session now current. True when it signed out.
bool sign_out_if_current(LauncherState& launcher, std::string_view token, std::string text);

}  // namespace torvane::backend
