#pragma once
// The studio client of the signed-in user for the current server address,
// made afresh for each publish and each studio request, so that a change of
// the address or the session counts from the next one on.

#include <memory>
#include <string>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/studio/studio_seams.hpp"
#include "torvane/base/result.hpp"
#include "torvane/publisher/studio_client.hpp"

namespace torvane::backend {

// The token's error text when nobody is signed in. The client's user agent
// is the launcher's, and its waits run on the launcher's clock.
Result<publisher::PublisherClient, std::string> make_publisher_client(const std::shared_ptr<LauncherState>& launcher,
                                                                     const TokenProvider& session_token);
// The same with the signed-in session's token.
Result<publisher::PublisherClient, std::string> make_publisher_client(const std::shared_ptr<LauncherState>& launcher);

}  // namespace torvane::backend
