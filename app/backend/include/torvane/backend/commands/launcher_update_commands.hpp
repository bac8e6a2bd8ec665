#pragma once
// Installing the downloaded launcher update and restarting into it. (The
// check, check_launcher_update, is the update concern's own run.)

#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/update/install.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

inline constexpr std::string_view WAIT_FOR_DOWNLOADS =
    "Wait for downloads to finish, or cancel them, before restarting.";
inline constexpr std::string_view WAIT_FOR_PUBLISH = "Wait for the build to finish publishing before restarting.";

// In this order: a game's job, a publish under way, nothing downloaded, a
// failed install ("Couldn't install the update: {}", the release kept).
// Success means the install returned without ending the process: the
// release is gone from its slot and the caller restarts.
Result<void, std::string> install_launcher_update(LauncherState& launcher, const InstallOperation& install);

}  // namespace torvane::backend
