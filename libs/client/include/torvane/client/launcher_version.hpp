#pragma once
// The launcher's own version text. The shell records it once at start-up;
// anything that reads it earlier (a user agent built in a test, say) gets
// "unknown" rather than an empty text.

#include <string>
#include <string_view>

namespace torvane::client {

// Records the version; only the first call has an effect.
void set_launcher_version(std::string_view version);

// The recorded version, or "unknown" before it is recorded.
std::string launcher_version();

}  // namespace torvane::client
