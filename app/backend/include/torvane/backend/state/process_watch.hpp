#pragma once
// The watch of a running game, shared by its entry, its watcher thread and
// the close operations. The live parts (the started child, the session the
// game leads) come with the watcher.

#include <cstdint>
#include <mutex>
#include <vector>

namespace torvane::backend {

// One process of a running game: its id and its start time in whole seconds
// since 1970, so that a reused id never counts as the game's.
struct ProcessMember {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;

  friend bool operator==(const ProcessMember&, const ProcessMember&) = default;
};

enum class WatchMode : std::uint8_t {
  Job,       // the game's processes are found through its session
  Tracking,  // only the recorded members are known
};

struct ProcessWatch {
  WatchMode mode = WatchMode::Tracking;
  std::mutex members_lock;  // guards members and group
  std::vector<ProcessMember> members;
  std::uint32_t group = 0;  // always 0; only written to running.json
};

}  // namespace torvane::backend
