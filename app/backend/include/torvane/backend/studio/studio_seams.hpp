#pragma once
// What a publish needs of the session and the catalogue concerns, handed in
// by the composition: the signed-in user's bearer token, and a refresh pass.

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

}  // namespace torvane::backend
