#pragma once
// The saved sign-in token, protected for the current user. Where a Secret
// Service answers on the session bus and its default collection is unlocked,
// the token is stored there as an item with the attributes application =
// "app.torvane.launcher" and session = a random 128-bit id in hex, and the
// text saved in its place is "secret-service:" followed by that id. Elsewhere
// the saved text is the token itself, in a file only the user may read
// (app_data.hpp).
//
// The calls block (run them on the blocking pool), each ends within its
// backstop, and none ever shows a prompt: what would need one counts as a
// service that cannot help. Nothing here logs, and the token is in no message.

#include <chrono>
#include <string>
#include <string_view>

namespace torvane::sys {

inline constexpr std::string_view SECRET_SERVICE_PREFIX = "secret-service:";
inline constexpr std::chrono::milliseconds SECRET_SERVICE_BACKSTOP{10'000};

// The text to save in place of `token`: the protected form, or the token itself
// when the Secret Service is absent, its default collection missing or locked,
// or it fails to store the item in time.
std::string protect_token(std::string_view token, std::chrono::milliseconds backstop = SECRET_SERVICE_BACKSTOP);

// The token a saved text stands for: the secret of the item it names, or the
// text itself when it is not in the protected form, or the item cannot be read
// (no service, item gone, item locked).
std::string unprotect_token(std::string_view saved, std::chrono::milliseconds backstop = SECRET_SERVICE_BACKSTOP);

// Deletes the item a saved text names, when it can be deleted without a
// prompt; a plain text names none. Failures are passed over: at worst an item
// stays in the user's keyring.
void forget_token(std::string_view saved, std::chrono::milliseconds backstop = SECRET_SERVICE_BACKSTOP);

}  // namespace torvane::sys
