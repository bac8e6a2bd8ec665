#pragma once
// What the build fixes about releases of this launcher (CMake cache
// variables TORVANE_LAUNCHER_VERSION and TORVANE_UPDATE_PUBLIC_KEY).

#include <string_view>

namespace torvane::backend {

// The launcher's own version, a semantic version: what start-up records as
// the program's version and what a release must be newer than.
std::string_view launcher_build_version();

// The minisign public key that verifies every release: the base64 text of
// its two-line public-key file.
std::string_view release_public_key();

}  // namespace torvane::backend
