#pragma once
// running.json in a game's state folder: the game's processes as the last
// watcher pass saw them, so that the next start of the launcher finds the
// same processes again (the launcher does not stop games when it exits).
//
//   {
//     "group": <the session the game leads, 0 when none>,
//     "members": [[<pid>, <start time>], ...]
//   }
//
// Written pretty-printed to "running.tmp" beside it (not flushed), then
// renamed over it. A reader takes the keys in any order, skips unknown ones,
// reads a missing "group" as 0, also takes the array form [group, members],
// and refuses a repeated key, a missing "members" or anything after the value.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/state/process_watch.hpp"

namespace torvane::backend {

struct RunRecord {
  std::uint32_t group = 0;
  std::vector<ProcessMember> members;

  friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

std::string run_record_json(const RunRecord& record);
// None when the document is not a record.
std::optional<RunRecord> parse_run_record(std::string_view document);
// None when the file is missing, unreadable or not a record.
std::optional<RunRecord> read_run_record(const std::filesystem::path& running_json);

// Writes the game's running.json from its watch, or deletes it when the game
// has no watch. Nothing for a game that is unknown or not installed; write
// and delete failures are ignored. Writes of one launcher take turns, and
// each takes the watch as it is when its turn comes.
void save_running_record(LauncherState& launcher, std::string_view slug);

// save_running_record on the blocking pool, for the watcher: a disk slow to
// answer must not hold back the passes that see the game end. A request for
// a game whose write has not begun yet adds nothing, since that write takes
// the watch as it is then.
void save_running_record_soon(LauncherState& launcher, std::string_view slug);

}  // namespace torvane::backend
