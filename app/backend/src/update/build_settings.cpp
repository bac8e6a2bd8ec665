#include "torvane/backend/update/build_settings.hpp"

namespace torvane::backend {

std::string_view launcher_build_version() { return TORVANE_LAUNCHER_VERSION; }

std::string_view release_public_key() { return TORVANE_UPDATE_PUBLIC_KEY; }

}  // namespace torvane::backend
