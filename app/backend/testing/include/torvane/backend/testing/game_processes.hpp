#pragma once
// For tests with real games: small /bin/sh scripts as launch files, the
// pids they write down, waiting for what they do, and making sure nothing
// they started outlives the test.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend::test {

// Generous: a loaded machine may be slow to start a process, but a test
// that waits this long has failed.
inline constexpr std::chrono::seconds PATIENCE{20};

template <class Condition>
bool eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + PATIENCE;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// An executable /bin/sh script with `body` after its "#!" line.
inline void write_script(const std::filesystem::path& file, const std::string& body) {
  testkit::write_file(file, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// The pid a script wrote into `file` (echo $! > file), once it is there whole.
inline std::optional<std::uint32_t> written_pid(const std::filesystem::path& file) {
  std::uint32_t pid = 0;
  const bool written = eventually([&] {
    const std::string text = testkit::read_file(file);
    if (text.empty() || text.back() != '\n') return false;
    return std::from_chars(text.data(), text.data() + text.size() - 1, pid).ec == std::errc();
  });
  if (!written) return std::nullopt;
  return pid;
}

// A FIFO that a game script waits on (read line < fifo) until the test
// lets it go on.
inline bool make_gate(const std::filesystem::path& fifo) { return ::mkfifo(fifo.c_str(), 0600) == 0; }

// Writes one line into the gate once the game has opened it; false when it
// never does.
inline bool open_gate(const std::filesystem::path& fifo) {
  int fd = -1;
  // Without a reader a non-blocking open fails (ENXIO) instead of waiting.
  if (!eventually([&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; })) return false;
  const bool written = ::write(fd, "go\n", 3) == 3;
  ::close(fd);
  return written;
}

// Kills, at the end of the test, every session it was told of (the game
// leads one) and every single process, such as one that left the session.
class ProcessReaper {
 public:
  ProcessReaper() = default;
  ProcessReaper(const ProcessReaper&) = delete;
  ProcessReaper& operator=(const ProcessReaper&) = delete;
  ~ProcessReaper() {
    for (auto group : groups_) ::kill(-static_cast<pid_t>(group), SIGKILL);
    for (auto pid : pids_) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  void group(std::uint32_t id) {
    if (id > 1) groups_.push_back(id);
  }
  void process(std::uint32_t pid) {
    if (pid > 1) pids_.push_back(pid);
  }

 private:
  std::vector<std::uint32_t> groups_;
  std::vector<std::uint32_t> pids_;
};

}  // namespace torvane::backend::test
