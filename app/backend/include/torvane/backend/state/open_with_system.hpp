#pragma once
// What goes to the system's handler through the shell's opener: an address
// from the page or a server only when it is http or https, and a folder only
// as the file URI of one the engine computed.

#include <filesystem>
#include <string>
#include <string_view>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

inline constexpr std::string_view ONLY_WEB_ADDRESSES = "Only web addresses can be opened.";

// Begins with "http://" or "https://", in any letter case.
bool is_web_address(std::string_view text);

// ONLY_WEB_ADDRESSES for anything else, and nothing opens; else the opener's answer.
Result<void, std::string> open_web_address(LauncherState& launcher, std::string_view address);

// "file://" and the absolute path, each byte outside A-Z, a-z, 0-9, "-._~"
// and "/" percent-encoded.
std::string folder_uri(const std::filesystem::path& folder);

// The folder as its file URI; the opener's answer.
Result<void, std::string> open_folder(LauncherState& launcher, const std::filesystem::path& folder);

}  // namespace torvane::backend
