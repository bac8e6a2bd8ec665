#pragma once
// The page's light or dark scheme follows GTK's
// gtk-application-prefer-dark-theme; this keeps that setting in step with
// the desktop's colour-scheme preference, read from the Settings portal
// where one answers.

#include <cstdint>
#include <optional>

namespace torvane::shell {

// The portal's org.freedesktop.appearance color-scheme: 1 prefers dark, 2
// prefers light, 0 has no preference, which leaves GTK's own setting as it
// was at start (`gtk_own`, from the user's GTK settings). None for anything
// else.
std::optional<bool> prefers_dark(std::uint32_t color_scheme, bool gtk_own);

// Reads the preference once and follows its changes; without a session bus
// or a portal nothing changes. Call on the main thread after GTK is up.
void follow_desktop_color_scheme();

}  // namespace torvane::shell
