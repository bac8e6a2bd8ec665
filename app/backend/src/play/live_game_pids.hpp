#pragma once
// The processes of a running game as one scan of the process table sees them.

#include <cstdint>
#include <optional>
#include <vector>

#include "torvane/backend/state/process_watch.hpp"
#include "torvane/sys/process_scan.hpp"

namespace torvane::backend::detail {

// What a pass starts from: the watch's mode, session and members (taken
// under its members lock).
sys::Membership membership_of(ProcessWatch& watch);

struct LiveProcesses {
  std::vector<ProcessMember> members;
  // The session's group, when the scan saw a live member in it.
  std::optional<std::uint32_t> group;
};

// The game's processes now, the watch left as it is. When the scan cannot
// tell, the recorded members (whoever gets a signal is checked to be alive
// right before) and no group.
LiveProcesses live_game_pids(const sys::ProcessTable& table, ProcessWatch& watch);

}  // namespace torvane::backend::detail
