#pragma once
// Putting new settings in place at run time.

#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/state/settings.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

inline constexpr std::string_view SIGNED_OUT_SERVER_CHANGED = "Signed out because the update server changed.";

// Normalises, refuses an empty address ("Enter the server address."), writes
// settings.json (a failure is its text; nothing changes), puts a new remote
// client in place (always: the old grant and CDN go), signs a signed-in user
// out when the address changed, forgets when the catalogue was fetched,
// replaces the settings and asks for a refresh. Takes its locks one at a
// time and holds none while writing or building the client.
Result<void, std::string> apply_settings(LauncherState& launcher, Settings settings);

}  // namespace torvane::backend
