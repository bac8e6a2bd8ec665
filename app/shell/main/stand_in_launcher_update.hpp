#pragma once
// TEMPORARY, until the launcher's self-update exists: its task only marks
// the self-update as off. The self-update's work replaces this file.

#include <asio/awaitable.hpp>

#include <memory>

#include "torvane/backend/state/launcher_state.hpp"

namespace torvane::shell {

asio::awaitable<void> stand_in_launcher_update_task(std::shared_ptr<backend::LauncherState> launcher);

}  // namespace torvane::shell
