#pragma once
// The watch of a running game, shared by its entry, its watcher thread and
// the close operations.

#include <cstdint>
#include <mutex>
#include <vector>

#include "torvane/sys/child_process.hpp"
#include "torvane/sys/process_scan.hpp"
#include "torvane/sys/process_table.hpp"

namespace torvane::backend {

// One process of a running game: its id and its start time in whole seconds
// since 1970, so that a reused id never counts as the game's.
using ProcessMember = sys::ProcessIdentity;

// Job: the game's processes are found through its session and the parent
// chain. Tracking: only the recorded members are known.
using WatchMode = sys::WatchMode;

struct ProcessWatch {
  WatchMode mode = WatchMode::Tracking;  // set when the watch is made, never changed

  std::mutex members_lock;  // guards members, group and group_live
  std::vector<ProcessMember> members;
  // Job mode: the session the game leads, whose id is also the id of its
  // process group; 0 once no process holds that id any more, and always 0
  // in tracking mode. running.json records it so that adoption after a
  // restart can tell the game's session from a stranger's.
  std::uint32_t group = 0;
  bool group_live = false;  // the last pass saw a live member in that group

  std::mutex child_lock;  // guards child; never held together with another lock
  // The process the launch started, until the watcher has collected its
  // exit; empty for an adopted game.
  sys::ChildProcess child;
};

}  // namespace torvane::backend
