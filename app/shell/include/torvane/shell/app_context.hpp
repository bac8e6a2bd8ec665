#pragma once
// What the program knows about itself before anything runs: its identity,
// its one window, the page's policy and permissions, and the page's files.
// Built once at start, read-only afterwards.

#include <cstdint>
#include <span>
#include <string_view>

#include "torvane/shell/page_assets.hpp"
#include "torvane/shell/permissions.hpp"

namespace torvane::shell {

// The version is the build's (launcher_build_version of the update concern),
// which the composition records at start.
struct AppIdentity {
  std::string_view product_name = "Torvane";
  std::string_view identifier = "app.torvane.launcher";
  std::string_view description = "Torvane desktop launcher";
  std::string_view package_name = "torvane-app";
};

// Sizes are logical pixels of the client area (the web view).
struct WindowSpec {
  std::string_view label = MAIN_WINDOW_LABEL;
  std::string_view title = "Torvane";
  int width = 1120;
  int height = 720;
  int min_width = 820;
  int min_height = 560;
};

// Sent with every HTML file, extended there by its script-src directive.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:";

struct AppContext {
  AppIdentity identity;
  WindowSpec window;
  std::string_view content_security_policy = CONTENT_SECURITY_POLICY;
  std::span<const std::uint8_t> window_icon;  // PNG bytes; empty when there is none
  PermissionTable permissions;
  const PageAssets* assets = nullptr;
};

// Everything but the page's files, which the build embeds; never fails.
AppContext build_generated_context(const PageAssets& assets, std::span<const std::uint8_t> window_icon);

}  // namespace torvane::shell
