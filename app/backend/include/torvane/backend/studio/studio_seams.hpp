#pragma once
// What a publish needs of the session and the catalogue concerns: the
// signed-in user's bearer token, and a refresh pass. The launcher's own are
// studio_seams(); tests hand in their own.

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

// The current session's token, or the text to answer with ("Sign in first.").
using TokenProvider = std::function<Result<std::string, std::string>(LauncherState& launcher)>;

// One refresh pass; a successful publish runs a forced one and waits for it.
using RefreshPass = std::function<asio::awaitable<void>(std::shared_ptr<LauncherState> launcher, bool forced)>;

struct StudioSeams {
  TokenProvider session_token;
  RefreshPass run_refresh;
};

// The session's token (session_token) and the catalogue's refresh pass (run_refresh).
StudioSeams studio_seams();

}  // namespace torvane::backend
