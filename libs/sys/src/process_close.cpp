#include "torvane/sys/process_close.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "window_close.hpp"

namespace torvane::sys {

namespace {

using Clock = std::chrono::steady_clock;

// Shared by the caller and the helper thread, which may outlive the call
// when the display does not answer in time.
struct DisplayAttempt {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::size_t closed = 0;
  std::atomic<bool> abandoned{false};
};

// Run on the helper thread. A display that went away must not end the
// launcher with SIGPIPE: blocked here, the signal stays with this thread and
// goes with it.
void ask_display(const std::shared_ptr<DisplayAttempt>& attempt, const std::string& display,
                 const std::vector<std::uint32_t>& pids, Clock::time_point deadline) {
  sigset_t pipe;
  ::sigemptyset(&pipe);
  ::sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  std::size_t closed = detail::send_window_close(display, pids, deadline, attempt->abandoned);
  {
    std::lock_guard hold(attempt->lock);
    attempt->done = true;
    attempt->closed = closed;
  }
  attempt->finished.notify_all();
}

// How many windows took the close request; 0 when the display did not
// answer within `wait`.
std::size_t close_windows(const std::string& display, std::vector<std::uint32_t> pids,
                          std::chrono::milliseconds wait) {
  auto attempt = std::make_shared<DisplayAttempt>();
  auto deadline = Clock::now() + wait;
  try {
    std::thread(ask_display, attempt, display, std::move(pids), deadline).detach();
  } catch (const std::system_error&) {
    return 0;
  }
  std::unique_lock hold(attempt->lock);
  if (!attempt->finished.wait_until(hold, deadline, [&] { return attempt->done; })) {
    attempt->abandoned = true;
    return 0;
  }
  return attempt->closed;
}

std::string display_name(const CloseOptions& options) {
  if (options.display) return *options.display;
  const char* from_environment = std::getenv("DISPLAY");
  return from_environment != nullptr ? from_environment : "";
}

// An id kill() takes for one process or one group: never 0, 1 or negative,
// which it reads as "the caller's group", "init" and "everyone" or a group.
bool signalable(std::uint32_t id) {
  return id > 1 && id <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max());
}

void signal_live(std::span<const ProcessIdentity> members, int signal, const ProcessTable& table) {
  for (const auto& member : members) {
    if (signalable(member.pid) && table.alive(member)) ::kill(static_cast<pid_t>(member.pid), signal);
  }
}

}  // namespace

CloseRoute request_close(std::span<const ProcessIdentity> members, const CloseOptions& options,
                         const ProcessTable& table) {
  std::vector<std::uint32_t> live;
  for (const auto& member : members) {
    if (table.alive(member)) live.push_back(member.pid);
  }
  std::sort(live.begin(), live.end());
  std::string display = display_name(options);
  if (!live.empty() && !display.empty() && close_windows(display, live, options.display_wait) > 0) {
    return CloseRoute::Windows;
  }
  signal_live(members, SIGTERM, table);
  return CloseRoute::Signal;
}

void force_end(std::span<const ProcessIdentity> members, std::optional<std::uint32_t> group,
               const ProcessTable& table) {
  if (group && signalable(*group)) ::kill(-static_cast<pid_t>(*group), SIGKILL);
  signal_live(members, SIGKILL, table);
}

}  // namespace torvane::sys
