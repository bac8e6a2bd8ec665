#pragma once
// The launcher-update manifest the update host serves, and the release it
// offers to this platform.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "torvane/backend/update/semver.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

// The kind of release this build installs: the program itself, which may run
// as an AppImage.
inline constexpr std::string_view UPDATE_BUNDLE = "appimage";

// The platform keys tried in order: this platform with its bundle, then this
// platform alone.
std::array<std::string, 2> update_platform_keys();

// A release as the manifest announces it.
struct LauncherRelease {
  SemVer version;  // leading "v" gone
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the release file
  std::string signature;  // base64 of its minisign signature file

  friend bool operator==(const LauncherRelease&, const LauncherRelease&) = default;
};

// Reads the manifest and picks this platform's entry. The error is the text
// that follows "Couldn't check for a launcher update: ".
Result<LauncherRelease, std::string> read_release_manifest(std::string_view document);

}  // namespace torvane::backend
