#pragma once
// Handing a URL or a folder to the system's handler through the shell's opener.

#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

// Only http and https addresses and absolute paths go out; anything else is refused.
Result<void, std::string> open_with_system(LauncherState& launcher, std::string_view target);

}  // namespace torvane::backend
