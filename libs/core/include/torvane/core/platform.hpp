#pragma once
// The platforms the system knows and the names people see for them.

#include <array>
#include <string>
#include <string_view>

namespace torvane::core {

inline constexpr std::array<std::string_view, 6> KNOWN_PLATFORMS = {
    "windows-x86_64", "windows-aarch64", "linux-x86_64",
    "linux-aarch64",  "macos-aarch64",   "macos-x86_64",
};

// The platform this build runs on: the launcher's own platform and the
// platform of a game that has not chosen one. Every use reads it from here.
inline constexpr std::string_view NATIVE_PLATFORM = "linux-x86_64";

// True when `id` is one of KNOWN_PLATFORMS, byte for byte.
bool is_known_platform(std::string_view id);

// The display name of any identifier text ("Linux (x86-64)"); never fails.
std::string platform_label(std::string_view id);

}  // namespace torvane::core
