#pragma once
// For window tests: Xvfb on a display number of its own choosing, stopped
// at the end. An empty name() means it did not start.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace torvane::testkit {

class VirtualDisplay {
 public:
  VirtualDisplay() {
    int number_pipe[2];
    if (::pipe2(number_pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, number_pipe[1], 3);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char program[] = "Xvfb";
    char displayfd[] = "-displayfd";
    char three[] = "3";
    char nolisten[] = "-nolisten";
    char tcp[] = "tcp";
    char* argv[] = {program, displayfd, three, nolisten, tcp, nullptr};
    if (::posix_spawnp(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(number_pipe[1]);
    std::string number;
    pollfd ready{number_pipe[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && ::poll(&ready, 1, 20'000) == 1 && ::read(number_pipe[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    ::close(number_pipe[0]);
    if (!number.empty() && c == '\n') name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":<number>", for DISPLAY.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace torvane::testkit
