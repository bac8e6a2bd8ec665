#pragma once
// TEMPORARY, until the command dispatcher exists: answers `get_snapshot`
// and knows no other command. The commands' work replaces this file.

#include <memory>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/shell/page_calls.hpp"

namespace torvane::shell {

PageDispatcher stand_in_dispatcher(std::shared_ptr<backend::LauncherState> launcher,
                                   std::shared_ptr<backend::Dialogs> dialogs);

}  // namespace torvane::shell
