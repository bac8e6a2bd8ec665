#pragma once
// Chunk frames damaged on purpose, each the way a broken CDN would hand them out.

#include <string>

#include "torvane/catalogue_server/faults.hpp"

namespace torvane::catalogue_server {

// Body faults on a successful answer (cut bodies are applied when writing);
// other kinds leave the frame as it is.
void damage_frame(Fault::Kind kind, std::string& frame);

}  // namespace torvane::catalogue_server
