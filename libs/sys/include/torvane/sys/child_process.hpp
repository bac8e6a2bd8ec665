#pragma once
// Starting a program as the leader of a session of its own (posix_spawnp
// with POSIX_SPAWN_SETSID), so that every process it starts can be found
// again through the session (process_scan.hpp), and collecting its exit.
//
// The child gets the given working folder, every signal at its default
// action with nothing blocked, no descriptor above 2 (libcurl's sockets are
// not close-on-exec), the launcher's standard input, output and error, and
// the launcher's environment with the given NAME=value words set on top.
//
// Only the processes started here are ever collected, each by its own pid
// (waitpid(pid, WNOHANG)); nothing waits for "any child" and no SIGCHLD
// handler is installed, since GLib keeps its own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "torvane/base/result.hpp"
#include "torvane/sys/process_table.hpp"

namespace torvane::sys {

struct StartRequest {
  // The program, searched in PATH when it has no '/' (a relative path is
  // taken from the working folder), followed by its arguments.
  std::vector<std::string> argv;
  std::filesystem::path working_folder;  // absolute
  std::vector<std::string> environment;  // NAME=value words, later ones winning
};

enum class StartFailure {
  NotFound,      // ENOENT, ENOTDIR: the program or the working folder
  AccessDenied,  // EACCES, EPERM: not executable, or not allowed
  Other,         // anything else, such as ENOEXEC for a file that is no program
};

struct StartError {
  StartFailure kind = StartFailure::Other;
  std::error_code code;

  // The system's text of the error ("Exec format error").
  std::string text() const;
};

struct StartedProcess;

// The exit of one started process, collected without waiting. Dropping it
// collects the exit if it has come; a process still running then is left
// alone.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  std::uint32_t pid() const { return pid_; }
  // True once the process has ended and its exit was collected, or when the
  // system no longer knows it as our child; from then on the object is
  // empty (pid 0) and further calls return true at once.
  bool reap();

 private:
  friend Result<StartedProcess, StartError> start_process(const StartRequest&, const ProcessTable&);
  explicit ChildProcess(std::uint32_t pid) : pid_(pid) {}
  std::uint32_t pid_ = 0;
};

struct StartedProcess {
  ChildProcess child;
  // Its pid, which is also the id of its session and process group, and its
  // start time (0 when it ended before that could be read).
  ProcessIdentity identity;
};

Result<StartedProcess, StartError> start_process(const StartRequest& request,
                                                 const ProcessTable& table = ProcessTable::system());

}  // namespace torvane::sys
