#include "torvane/sys/process_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "status.hpp"
#include "torvane/sys/file.hpp"

namespace torvane::sys {

namespace {

// Enough for a desktop's processes without growing the list during a pass.
constexpr std::size_t ENTRIES_RESERVE = 1024;
constexpr std::size_t LISTING_BUFFER = 32 * 1024;
// Further passes that must agree before a job ends.
constexpr int ENDED_CONFIRMATIONS = 2;

// Where a listed process stands in this pass.
enum class Mark : std::uint8_t { Unseen, Visiting, Kept, Added, Outside };

struct Entry {
  std::uint32_t pid = 0;
  ProcessStat stat;
  Mark mark = Mark::Unseen;
};

SysResult<File> open_root(const ProcessTable& table) {
  int fd = detail::retry_eintr([&] { return ::open(table.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return fail(SysError::from_errno("open", table.root()));
  return File::adopt(fd, table.root());
}

std::optional<std::uint32_t> pid_of(const char* name) {
  std::uint32_t pid = 0;
  const char* end = name + std::strlen(name);
  if (name == end || *name < '1' || *name > '9') return std::nullopt;
  auto [stop, error] = std::from_chars(name, end, pid);
  if (error != std::errc() || stop != end) return std::nullopt;
  return pid;
}

// Every process of the table with its stat, by pid.
SysResult<std::vector<Entry>> list_processes(const ProcessTable& table) {
  TORVANE_TRY(File root, open_root(table));
  std::vector<Entry> entries;
  entries.reserve(ENTRIES_RESERVE);
  alignas(dirent64) char buffer[LISTING_BUFFER];
  for (;;) {
    ssize_t filled = detail::retry_eintr([&] { return ::getdents64(root.fd(), buffer, sizeof buffer); });
    if (filled < 0) return fail(SysError::from_errno("list", table.root()));
    if (filled == 0) break;
    for (ssize_t offset = 0; offset < filled;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      auto pid = pid_of(entry->d_name);
      if (!pid) continue;
      TORVANE_TRY(auto stat, table.read_stat_at(root.fd(), *pid));
      if (stat) entries.push_back(Entry{*pid, *stat});
    }
  }
  // /proc lists in pid order already; a fabricated table need not.
  auto by_pid = [](const Entry& a, const Entry& b) { return a.pid < b.pid; };
  if (!std::is_sorted(entries.begin(), entries.end(), by_pid)) std::sort(entries.begin(), entries.end(), by_pid);
  return entries;
}

class Standings {
 public:
  Standings(const ProcessTable& table, std::vector<Entry>& entries) : table_(table), entries_(entries) {}

  Entry* find(std::uint32_t pid) {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), pid,
                               [](const Entry& entry, std::uint32_t key) { return entry.pid < key; });
    return at != entries_.end() && at->pid == pid ? &*at : nullptr;
  }

  // Members whose identity still lives, in their order; repeats dropped.
  void keep_members(std::span<const ProcessIdentity> members, std::vector<ProcessIdentity>& out) {
    for (const auto& member : members) {
      Entry* entry = find(member.pid);
      if (entry == nullptr || entry->mark != Mark::Unseen || member.start_time == 0) continue;
      if (table_.start_time(entry->stat) != member.start_time) continue;
      entry->mark = Mark::Kept;
      out.push_back(member);
    }
  }

  void add_session(std::uint32_t session) {
    for (auto& entry : entries_) {
      if (entry.mark == Mark::Unseen && entry.stat.session == session) entry.mark = Mark::Added;
    }
  }

  // Every process whose parent chain reaches a member joins.
  void add_descendants() {
    for (auto& entry : entries_) {
      if (entry.mark != Mark::Unseen) continue;
      Mark found = walk_up(entry);
      for (Entry* at = &entry; at != nullptr && at->mark == Mark::Visiting; at = find(at->stat.ppid)) {
        at->mark = found;
      }
    }
  }

  void append_added(std::vector<ProcessIdentity>& out) const {
    for (const auto& entry : entries_) {
      if (entry.mark == Mark::Added) out.push_back({entry.pid, table_.start_time(entry.stat)});
    }
  }

  bool group_live(std::uint32_t group) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
      return (entry.mark == Mark::Kept || entry.mark == Mark::Added) && entry.stat.pgrp == group;
    });
  }

 private:
  // Marks the chain from `start` as visited up to the first process whose
  // standing is known, and says what that standing is.
  Mark walk_up(Entry& start) {
    Entry* at = &start;
    for (;;) {
      if (at->mark == Mark::Kept || at->mark == Mark::Added) return Mark::Added;
      if (at->mark != Mark::Unseen) return Mark::Outside;  // outside, or a cycle
      at->mark = Mark::Visiting;
      at = find(at->stat.ppid);
      if (at == nullptr) return Mark::Outside;
    }
  }

  const ProcessTable& table_;
  std::vector<Entry>& entries_;
};

// Something still holds the id, so the system cannot have given it away.
bool session_held(std::span<const Entry> entries, std::uint32_t session) {
  return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
    return entry.pid == session || entry.stat.session == session || entry.stat.pgrp == session;
  });
}

SysResult<ScanPass> scan_job(const ProcessTable& table, const Membership& current) {
  TORVANE_TRY(std::vector<Entry> entries, list_processes(table));
  // A process that has ended is never a member, nor the way to one.
  for (auto& entry : entries) {
    if (entry.stat.ended()) entry.mark = Mark::Outside;
  }
  ScanPass result;
  result.membership.mode = WatchMode::Job;
  auto& members = result.membership.members;
  members.reserve(current.members.size() + 4);

  Standings standings(table, entries);
  standings.keep_members(current.members, members);
  if (current.session && session_held(entries, *current.session)) {
    result.membership.session = current.session;
    standings.add_session(*current.session);
  }
  standings.add_descendants();
  standings.append_added(members);
  if (result.membership.session) result.group_live = standings.group_live(*result.membership.session);
  return result;
}

SysResult<ScanPass> scan_tracking(const ProcessTable& table, const Membership& current) {
  TORVANE_TRY(File root, open_root(table));
  ScanPass result;
  auto& members = result.membership.members;
  members.reserve(current.members.size());
  for (const auto& member : current.members) {
    if (member.start_time == 0 || std::find(members.begin(), members.end(), member) != members.end()) continue;
    TORVANE_TRY(auto stat, table.read_stat_at(root.fd(), member.pid));
    if (stat && !stat->ended() && table.start_time(*stat) == member.start_time) members.push_back(member);
  }
  return result;
}

}  // namespace

SysResult<ScanPass> scan_processes(const ProcessTable& table, const Membership& current) {
  if (current.mode == WatchMode::Tracking) return scan_tracking(table, current);
  // The listing is older than the stat files read after it: a member may
  // start a process and end in between, and that pass sees neither. So an
  // empty pass is taken again from a listing made after it, a few times for
  // a chain of such starters, before it may say that the program has ended.
  TORVANE_TRY(ScanPass pass, scan_job(table, current));
  for (int again = 0; again < ENDED_CONFIRMATIONS && pass.membership.members.empty(); ++again) {
    TORVANE_TRY(pass, scan_job(table, current));
  }
  return pass;
}

Membership resume_membership(const ProcessTable& table, std::uint32_t session,
                             std::span<const ProcessIdentity> recorded) {
  Membership membership;
  bool in_session = false;
  for (const auto& member : recorded) {
    if (member.start_time == 0 || std::find(membership.members.begin(), membership.members.end(), member) !=
                                      membership.members.end()) {
      continue;
    }
    auto stat = table.read_stat(member.pid);
    if (!stat || !*stat || (*stat)->ended() || table.start_time(**stat) != member.start_time) continue;
    membership.members.push_back(member);
    in_session = in_session || (session != 0 && (*stat)->session == session);
  }
  if (in_session) {
    membership.mode = WatchMode::Job;
    membership.session = session;
  }
  return membership;
}

}  // namespace torvane::sys
