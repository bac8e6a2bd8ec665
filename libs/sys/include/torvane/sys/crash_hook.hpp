#pragma once
// Crash points for crash tests. Every state-changing file operation of this
// layer passes a crash point named after it. When the environment variable
// TORVANE_CRASH_AT holds "<operation>:<n>" (as "rename:3"), the process kills
// itself with SIGKILL just before the n-th operation of that name (counting
// from 1, over all threads), so a test can stop a job at a chosen place and
// look at what is left on the disk. The variable is read once, at the first
// crash point; when it is unset a crash point costs one relaxed load.
//
// A kill leaves the page cache as it was, so it never shows a missing flush.
// "<operation>:<n>:power-loss" stops the process as a power cut would: every
// file written since its last flush loses what was written after it (a file
// never flushed is left empty), and every rename or removal that no flush of
// its folder followed is undone (the folder of a rename is the one it moved
// the entry into). Only then is the process killed. In this mode the hook
// keeps a journal of what this layer changed, and each file operation holds
// it from its crash point to its end, so the cut never falls inside one.
//
// A flush of a whole file system makes every file and every rename and
// removal on it durable at once.
//
// Operation names: "create" (opening a file for writing), "write", "fsync",
// "syncfs", "rename", "remove", "mkdir", "chmod", "lock".

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <string_view>

#include "torvane/sys/power_loss_journal.hpp"

namespace torvane::sys {

enum class CrashOp { Create, Write, Fsync, Rename, Remove, Mkdir, Chmod, Lock, SyncFs };

std::string_view crash_op_name(CrashOp op);

namespace detail {
// 0: not read yet, 1: unarmed, 2: armed to kill, 3: armed for a power cut.
extern std::atomic<int> crash_state;
inline constexpr int CRASH_UNARMED = 1;
// Passes the crash point; in power-cut mode it returns holding the journal (true).
bool crash_point_enter(CrashOp op);
}  // namespace detail

inline void crash_point(CrashOp op) {
  if (detail::crash_state.load(std::memory_order_relaxed) != detail::CRASH_UNARMED && detail::crash_point_enter(op)) {
    detail::journal_leave();
  }
}

// One file operation, from its crash point to its end. Outside power-cut
// mode it is the crash point and nothing more; in that mode it holds the
// journal and tells it what the operation changed.
class CrashScope {
 public:
  explicit CrashScope(CrashOp op) {
    if (detail::crash_state.load(std::memory_order_relaxed) == detail::CRASH_UNARMED) return;
    journaling_ = detail::crash_point_enter(op);
  }
  ~CrashScope() {
    if (journaling_) detail::journal_leave();
  }
  CrashScope(const CrashScope&) = delete;
  CrashScope& operator=(const CrashScope&) = delete;

  // Before a file is opened for writing (`emptied`: truncated), and after.
  void before_open(const std::filesystem::path& path, bool emptied) const {
    if (journaling_) detail::journal_before_open(path, emptied);
  }
  void opened(int fd, const std::filesystem::path& path, bool emptied) const {
    if (journaling_) detail::journal_opened(fd, path, emptied);
  }
  void wrote(int fd) const {
    if (journaling_) detail::journal_wrote(fd);
  }
  void synced(int fd) const {
    if (journaling_) detail::journal_synced(fd);
  }
  // Before a rename over `target`, or its removal: what a cut brings back.
  void before_replace(const std::filesystem::path& target) const {
    if (journaling_) detail::journal_before_replace(target);
  }
  void renamed(const std::filesystem::path& from, const std::filesystem::path& to) const {
    if (journaling_) detail::journal_renamed(from, to);
  }
  void removed(const std::filesystem::path& path) const {
    if (journaling_) detail::journal_removed(path);
  }
  void folder_synced(const std::filesystem::path& folder) const {
    if (journaling_) detail::journal_folder_synced(folder);
  }
  void file_system_synced(dev_t device) const {
    if (journaling_) detail::journal_file_system_synced(device);
  }

 private:
  bool journaling_ = false;
};

}  // namespace torvane::sys
