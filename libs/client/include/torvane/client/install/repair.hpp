#pragma once
// Repairing an installed game: verified against the installed build (or the
// channel's current one when that is the installed version or nothing usable
// is installed), damaged and missing files rebuilt from verified chunks and
// applied at once, and the findings told in one sentence.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/client/error.hpp"
#include "torvane/client/install/files.hpp"
#include "torvane/client/install/job.hpp"
#include "torvane/client/install/verify.hpp"
#include "torvane/client/remote/records.hpp"

namespace torvane::client {

// The failed paths are the files that were rebuilt, the wrong_mode ones the
// files whose mode was set back; extra files are never touched. Holds the
// game's lock from before it reads a state file to the end: the lock the
// caller passes, else one it takes itself. A damaged manifest.json or
// install.json is set aside and counts as absent (state.hpp). Leaves
// install.json, the game's entry and a staged update alone unless a file
// needed repair (then the downloading folder is cleared first).
asio::awaitable<Result<VerifyOutcome, ClientError>> repair_install(GameJob job, ChannelPointer pointer,
                                                                  std::optional<InstallLock> held = std::nullopt);

// The notice of a finished repair: "Repaired 3 files." and, when there are
// extra files, a sentence naming the first three of them.
std::string repair_message(std::size_t repaired, const std::vector<std::string>& extras);

}  // namespace torvane::client
