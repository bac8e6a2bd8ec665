#pragma once
// The latest build of each game's chosen channel, and what installing a
// version not seen before would download.

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/client/remote/remote_client.hpp"

namespace torvane::backend {

// One pointer request at a time, for every game without a job whose chosen
// channel is listed as playable; a forced pass asks for fresh pointers, an
// unforced one for cached ones. 404s and builds missing for the game's
// platform are no problem; the first other failure is the answer, and the
// other games still get their turn. Each stored pointer is signalled.
asio::awaitable<std::optional<std::string>> update_latest_pointers(std::shared_ptr<LauncherState> launcher,
                                                                   std::shared_ptr<client::RemoteClient> remote,
                                                                   bool forced);

}  // namespace torvane::backend
