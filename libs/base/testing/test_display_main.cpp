// torvane-test-display [--screen WxHxD] [--log FILE] -- COMMAND [ARG...]
//
// Runs COMMAND on a display of its own (testkit::VirtualDisplay) and ends
// with COMMAND's status, stopping the display after it. COMMAND sees only
// that display: DISPLAY names it, and neither a Wayland display nor an X
// authority file of the machine's is passed on.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/testkit/virtual_display.hpp"

namespace {

volatile sig_atomic_t command_pid = 0;

// A stop asked of this program is a stop of the command; the display goes
// once the command has ended.
void pass_on(int signal) {
  if (command_pid > 0) ::kill(command_pid, signal);
}

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

int usage() {
  std::fputs("usage: torvane-test-display [--screen WxHxD] [--log FILE] -- COMMAND [ARG...]\n", stderr);
  return 2;
}

std::vector<std::string> command_environment(const std::string& display) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") || text.starts_with("XAUTHORITY=")) {
      continue;
    }
    entries.emplace_back(text);
  }
  entries.push_back("DISPLAY=" + display);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  torvane::testkit::DisplayOptions options;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string_view arg = argv[first];
    if (arg == "--") {
      ++first;
      break;
    }
    if (first + 1 >= argc) return usage();
    if (arg == "--screen") {
      options.screen = argv[++first];
    } else if (arg == "--log") {
      options.log = argv[++first];
    } else {
      return usage();
    }
  }
  if (first >= argc) return usage();

  torvane::testkit::VirtualDisplay display(options);
  if (display.name().empty()) {
    std::fprintf(stderr, "torvane-test-display: Xvfb did not start (its output: %s)\n", options.log.c_str());
    return 125;
  }

  struct sigaction forward {};
  forward.sa_handler = pass_on;
  for (const int signal : STOP_SIGNALS) ::sigaction(signal, &forward, nullptr);

  std::vector<std::string> environment = command_environment(display.name());
  std::vector<char*> envp = pointers(environment);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t defaults;
  ::sigemptyset(&defaults);
  for (const int signal : STOP_SIGNALS) ::sigaddset(&defaults, signal);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[first], nullptr, &attributes, argv + first, envp.data());
  ::posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    std::fprintf(stderr, "torvane-test-display: cannot run %s: %s\n", argv[first], std::strerror(spawned));
    return 127;
  }
  command_pid = pid;

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return exit_status(status);
}
