#pragma once
// Taking over a game that still runs from the launcher's previous run, from
// the running.json it left.

#include <memory>

#include "torvane/backend/state/process_watch.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/sys/process_table.hpp"

namespace torvane::backend {

// The watch of the recorded members that still live (same pid, same start
// time), in recorded order: in job mode when one of them is still in the
// recorded session, else in tracking mode. None when the file is missing or
// unreadable, or when no member lives; a stale file stays where it is.
std::shared_ptr<ProcessWatch> adopt_running_game(const sys::ProcessTable& table, const client::GameDirs& dirs);

}  // namespace torvane::backend
