#pragma once
// How running games meet the system: the process table their passes read,
// the pace of the watcher, the wall clock of close requests and the display
// that close requests go to. The defaults are the machine's own; tests put
// fabricated tables, a quicker pace or a clock of their own here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "torvane/sys/process_close.hpp"
#include "torvane/sys/process_table.hpp"
#include "torvane/sys/time.hpp"

namespace torvane::backend {

inline constexpr std::chrono::milliseconds WATCH_INTERVAL{500};

// The machine's process table, shared without being owned.
inline std::shared_ptr<const sys::ProcessTable> system_processes() {
  return std::shared_ptr<const sys::ProcessTable>(std::shared_ptr<void>(), &sys::ProcessTable::system());
}

struct WatchServices {
  std::shared_ptr<const sys::ProcessTable> processes = system_processes();
  std::chrono::milliseconds interval = WATCH_INTERVAL;
  // Unix time in milliseconds, 0 when the clock stands before 1970.
  std::function<std::uint64_t()> unix_millis = sys::unix_time_millis;
  sys::CloseOptions close;  // no display named: DISPLAY
};

}  // namespace torvane::backend
