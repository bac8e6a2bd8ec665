#pragma once
// Private: the Secret Service calls behind token_protection.hpp. Items carry
// exactly two attributes, application = APP_ID and session = the given id.
// Every call ends by `backstop` at the latest, never shows a prompt (a call
// that would need one fails), and reports only whether it worked.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace torvane::sys::detail {

// Stores `secret` in the default collection, only when that exists and is unlocked.
bool secret_service_store(std::string_view session, std::string_view secret, std::chrono::milliseconds backstop);
// The secret of an unlocked item with that session id; none when there is no
// service, no such item, or only locked ones.
std::optional<std::string> secret_service_lookup(std::string_view session, std::chrono::milliseconds backstop);
// Deletes every item with that session id that can be deleted without a prompt.
void secret_service_remove(std::string_view session, std::chrono::milliseconds backstop);

}  // namespace torvane::sys::detail
