#pragma once
// Installing a kept release. The release is the launcher's program itself:
// it replaces the running program atomically, beside it, and the process
// then becomes the new program under the same pid.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/state/launcher_update.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

inline constexpr std::string_view NO_UPDATE_DOWNLOADED = "No update has been downloaded yet.";
inline constexpr std::string_view NOT_A_PROGRAM = "invalid updater binary format";

// Whether `bytes` are an x86-64 ELF executable, and with `appimage` also an
// AppImage (its type-2 mark in the ELF header's padding).
bool is_launcher_program(std::span<const std::uint8_t> bytes, bool appimage);

// The install operation. The program is $APPIMAGE when the launcher runs as
// an AppImage, else the target of /proc/self/exe; its path and arguments are
// read first. The release must be a program of the same kind. It is written
// to a new file beside the program (created exclusively, mode 0755 less the
// umask), flushed, renamed over the program, and the folder is flushed; then
// every descriptor above 2 is marked close-on-exec and the path read before
// is executed with the same arguments and environment. Returns only when the
// install failed, with its text; until the rename the program is untouched.
Result<void, std::string> install_release(const PendingLauncherUpdate& release);

using InstallOperation = std::function<Result<void, std::string>(const PendingLauncherUpdate&)>;

// The pending half of install_launcher_update, once its engine checks have
// passed: under the pending_update lock, NO_UPDATE_DOWNLOADED when nothing is
// kept; else runs `install` on the kept release, which stays kept when that
// fails ("Couldn't install the update: {}"). An install that returns leaves
// the slot empty, and the caller restarts the application.
Result<void, std::string> install_pending_update(LauncherState& launcher, const InstallOperation& install);
// The same with install_release, which returns only when it failed.
Result<void, std::string> install_pending_update(LauncherState& launcher);

}  // namespace torvane::backend
