#pragma once
// Following the processes of a started program from one pass to the next.
//
// Job mode (every start begins in it): the program leads a session of its
// own. A process stays a member while its identity lives, and each pass adds
// every process of the session and every descendant of a member by the parent
// chain, so a process that leaves the session is still found while its
// parent is one of ours. A process that leaves the session and loses its
// parent before any pass has seen it is lost.
// Tracking mode: only the members themselves are followed; nothing is added.
//
// One pass reads /proc once and serves both the live check (no member left:
// the program has ended) and the member refresh; only a job pass that finds
// no member reads it again, since a member may have started a process and
// ended after the listing was taken. A pass that cannot tell
// (listing /proc failed, or a stat file failed to read for another reason
// than its process going away) is an error: "unknown, look again", never
// "ended".
//
// The watcher keeps a Membership between passes:
//   started:   Membership{WatchMode::Job, started.pid, {started}}
//   each pass: auto pass = scan_processes(table, membership);
//              if (!pass) look again later;
//              else if (pass->membership.members.empty()) the program has ended;
//              else membership = std::move(pass->membership);

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "torvane/sys/error.hpp"
#include "torvane/sys/process_table.hpp"

namespace torvane::sys {

enum class WatchMode { Job, Tracking };

struct Membership {
  WatchMode mode = WatchMode::Tracking;
  // Job mode: the session the started program leads, its id being that
  // program's pid. A pass drops it once no process holds the id any more (no
  // process with it as id, session or group), since the system may then give
  // it to a stranger; descendants of members are still followed after that.
  std::optional<std::uint32_t> session;
  std::vector<ProcessIdentity> members;

  friend bool operator==(const Membership&, const Membership&) = default;
};

struct ScanPass {
  // The members alive now (those kept, in their order, then those added, by
  // pid) and the session still followed.
  Membership membership;
  // A live member belongs to the session's process group, so the group is
  // the program's own and a forced end may signal it as a whole.
  bool group_live = false;
};

SysResult<ScanPass> scan_processes(const ProcessTable& table, const Membership& current);

// The membership to resume after the launcher restarted, from what it
// recorded: the members still alive, in recorded order, in job mode with the
// recorded session when one of them still belongs to it, else in tracking
// mode. No members means nothing is left to follow. Reads one stat file per
// recorded member.
Membership resume_membership(const ProcessTable& table, std::uint32_t session,
                             std::span<const ProcessIdentity> recorded);

}  // namespace torvane::sys
