#pragma once
// For window tests: Xvfb on a display number of its own choosing, stopped
// at the end. An empty name() means it did not start.
//
// Every test that puts a program on a display gets it here (in process, or
// through torvane-test-display), for two reasons. Xvfb picks a free number
// itself (-displayfd), so displays started at once never race for one, as
// xvfb-run -a's look at the lock files does. And it never resets (-noreset):
// an X server that resets when its last client leaves closes every
// connection still in its setup, so a program started as another one ends
// finds no display now and then, the more often the busier the machine.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace torvane::testkit {

struct DisplayOptions {
  // Xvfb's screen 0, width x height x depth.
  std::string screen = "1280x800x24";
  // Where Xvfb's own output goes.
  std::string log = "/dev/null";
};

class VirtualDisplay {
 public:
  explicit VirtualDisplay(const DisplayOptions& options = {}) {
    int number_pipe[2];
    if (::pipe2(number_pipe, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, number_pipe[1], 3);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, options.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string screen = options.screen;
    std::string args[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
    char* argv[std::size(args) + 1] = {};
    for (std::size_t i = 0; i < std::size(args); ++i) argv[i] = args[i].data();
    if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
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
