#pragma once
// The system's process table, read from /proc. A process is known by its id
// together with its start time in whole seconds since 1970, so that an id
// the system has handed to another program never passes for the old one.
//
// The start time is field 22 of /proc/<pid>/stat (clock ticks since boot)
// divided by the clock tick rate, plus the boot time. The boot time is read
// from /proc/stat once per run: it moves when the wall clock is stepped,
// and every identity of a run must be measured against the same one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "torvane/sys/error.hpp"

namespace torvane::sys {

struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;  // whole seconds since 1970; 0 when unknown

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// What one /proc/<pid>/stat line tells of its process.
struct ProcessStat {
  char state = 0;  // 'R', 'S', 'D', 'Z', ...
  std::uint32_t ppid = 0;
  std::uint32_t pgrp = 0;
  std::uint32_t session = 0;
  std::uint64_t start_ticks = 0;  // clock ticks since boot
  std::uint32_t threads = 1;

  // A zombie or a dead task has ended, whether or not it was collected yet.
  // A process whose main thread has ended reads as a zombie too, for as long
  // as its other threads run: it has ended only once it is down to one.
  bool ended() const { return (state == 'Z' && threads <= 1) || state == 'X' || state == 'x'; }
};

// Parses a stat line after its last ')': the program name before it may hold
// any character, ')' and spaces included. None for a line that is not one.
std::optional<ProcessStat> parse_process_stat(std::string_view line);

class ProcessTable {
 public:
  // The table at /proc; the boot time is read on first use. Shared by all threads.
  static const ProcessTable& system();

  // A table at another root, measured against the given boot time (tests
  // build one from fabricated stat files).
  ProcessTable(std::filesystem::path root, std::uint64_t boot_time);

  const std::filesystem::path& root() const { return root_; }
  std::uint64_t boot_time() const { return boot_time_; }

  // The stat of one process, or none when it is gone (its entry vanished, or
  // the read came back empty or with ESRCH) or hidden from us (EACCES or
  // EPERM, as /proc mounted with hidepid=1 does it). Any other failure, or a
  // line that does not parse, is an error.
  SysResult<std::optional<ProcessStat>> read_stat(std::uint32_t pid) const;
  // The same through an open descriptor of the root folder (the scan's way).
  SysResult<std::optional<ProcessStat>> read_stat_at(int root_fd, std::uint32_t pid) const;

  std::uint64_t start_time(const ProcessStat& stat) const;
  // The start time of the live process with this id; 0 when there is none,
  // when it has ended, or when it cannot be read.
  std::uint64_t start_time(std::uint32_t pid) const;
  // Whether the process with this identity lives now. An identity with start
  // time 0 never does.
  bool alive(const ProcessIdentity& identity) const;

 private:
  std::filesystem::path root_;
  std::uint64_t boot_time_ = 0;
};

// The boot time in whole seconds since 1970 from the "btime" line of a
// /proc/stat text; none when it has no such line.
std::optional<std::uint64_t> parse_boot_time(std::string_view proc_stat);

}  // namespace torvane::sys
