#pragma once
// Crash points for crash tests. Every state-changing file operation of this
// layer passes a crash point named after it. When the environment variable
// TORVANE_CRASH_AT holds "<operation>:<n>" (as "rename:3"), the process kills
// itself with SIGKILL just before the n-th operation of that name (counting
// from 1, over all threads), so a test can stop a job at a chosen place and
// look at what is left on the disk. The variable is read once, at the first
// crash point; when it is unset a crash point costs one relaxed load.
//
// Operation names: "create" (opening a file for writing), "write", "fsync",
// "rename", "remove", "mkdir", "chmod", "lock".

#include <atomic>
#include <string_view>

namespace torvane::sys {

enum class CrashOp { Create, Write, Fsync, Rename, Remove, Mkdir, Chmod, Lock };

std::string_view crash_op_name(CrashOp op);

namespace detail {
// 0: not read yet, 1: unarmed, 2: armed.
extern std::atomic<int> crash_state;
void crash_point_slow(CrashOp op);
}  // namespace detail

inline void crash_point(CrashOp op) {
  if (detail::crash_state.load(std::memory_order_relaxed) != 1) detail::crash_point_slow(op);
}

}  // namespace torvane::sys
