#pragma once
// The one sentence the launcher shows for a client error.

#include <string>

#include "torvane/client/error.hpp"

namespace torvane::backend {

// "Can't reach the update server." when no connection came about or a time
// limit ran out (told by the HTTP error's kind, never its text); the
// disk-space sentence in whole megabytes of 1,000,000 bytes; else the
// error's display text.
std::string error_message(const client::ClientError& error);

}  // namespace torvane::backend
