#pragma once
// For the process tests: starting small /bin/sh scripts as sessions of their
// own, waiting for what they do, and making sure nothing they started
// outlives the test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "torvane/sys/child_process.hpp"
#include "torvane/sys/process_scan.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::sys {

inline void PrintTo(const ProcessIdentity& identity, std::ostream* out) {
  *out << '{' << identity.pid << ", " << identity.start_time << '}';
}

}  // namespace torvane::sys

namespace torvane::sys::test {

// Generous: a loaded machine may be slow to start a process, but a test
// that waits this long has failed.
inline constexpr std::chrono::seconds PATIENCE{20};

template <class Condition>
bool eventually(Condition condition) {
  auto give_up = std::chrono::steady_clock::now() + PATIENCE;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A started script whose session, and every process recorded in it, is
// killed when the test ends.
class Session {
 public:
  Session(const std::filesystem::path& folder, const std::string& script)
      : folder_(folder) {
    auto started = start_process({{"/bin/sh", "-c", script}, folder, {}});
    if (!started) throw std::runtime_error("could not start /bin/sh: " + started.error().text());
    child_ = std::move(started->child);
    leader_ = started->identity;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    ::kill(-static_cast<pid_t>(leader_.pid), SIGKILL);
    for (auto pid : strays_) ::kill(static_cast<pid_t>(pid), SIGKILL);
    eventually([&] { return child_.reap(); });
  }

  const ProcessIdentity& leader() const { return leader_; }
  ChildProcess& child() { return child_; }
  Membership membership() const { return {WatchMode::Job, leader_.pid, {leader_}}; }

  // The pid a script wrote into `name` in its folder (echo $! > name); it is
  // killed at the end even when it left the session.
  ProcessIdentity recorded(const std::string& name) {
    std::uint32_t pid = 0;
    bool written = eventually([&] {
      std::string text = testkit::read_file(folder_ / name);
      if (text.empty() || text.back() != '\n') return false;
      return std::from_chars(text.data(), text.data() + text.size() - 1, pid).ec == std::errc();
    });
    if (!written) throw std::runtime_error("the script did not write " + name);
    strays_.push_back(pid);
    return {pid, ProcessTable::system().start_time(pid)};
  }

  // Waits for the leader to end and collects it.
  bool leader_reaped() {
    return eventually([&] { return child_.reap(); });
  }

 private:
  std::filesystem::path folder_;
  ChildProcess child_;
  ProcessIdentity leader_;
  std::vector<std::uint32_t> strays_;
};

inline ScanPass pass_of(const Membership& membership) {
  auto pass = scan_processes(ProcessTable::system(), membership);
  if (!pass) throw std::runtime_error("scan failed: " + pass.error().describe());
  return *pass;
}

inline bool has(const std::vector<ProcessIdentity>& members, std::uint32_t pid) {
  for (const auto& member : members) {
    if (member.pid == pid) return true;
  }
  return false;
}

// The exit status of a started process, waiting for it.
inline int wait_status(ChildProcess& child) {
  int status = 0;
  pid_t pid = static_cast<pid_t>(child.pid());
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace torvane::sys::test
