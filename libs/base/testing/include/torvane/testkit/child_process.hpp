#pragma once
// For tests: a program run in a child process to its end, with what it
// printed. Crash tests use it to run work that kills itself part-way.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/testkit/temp_folder.hpp"

extern char** environ;

namespace torvane::testkit {

struct ChildRun {
  int status = -1;  // the wait status; -1 when the child could not be started or waited for
  std::string out;
  std::string err;

  bool exited_with(int code) const { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool succeeded() const { return exited_with(0); }
  bool killed_by(int signal) const { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal; }
  std::string describe() const {
    return "wait status " + std::to_string(status) + ", stdout \"" + out + "\", stderr \"" + err + "\"";
  }
};

namespace detail {

inline std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// This process's environment changed by `changes`: "NAME=value" sets, a bare "NAME" removes.
inline std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** at = environ; *at; ++at) {
    const std::string_view entry(*at);
    bool changed = false;
    for (const std::string& change : changes) changed = changed || variable_name(change) == variable_name(entry);
    if (!changed) env.emplace_back(entry);
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

inline std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace detail

// Runs `program` with `args` in this process's environment changed by
// `environment` ("NAME=value" sets a variable, a bare "NAME" removes it),
// waits for it and captures its standard output and error.
inline ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment = {}) {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env = detail::child_environment(environment);
  std::vector<char*> argv = detail::pointers(argv_text);
  std::vector<char*> envp = detail::pointers(env);

  const TempFolder capture;
  const std::string out = (capture / "out").string();
  const std::string err = (capture / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ChildRun run;
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.err = std::string("posix_spawn failed: ") + std::strerror(spawned);
    return run;
  }
  if (waitpid(child, &run.status, 0) != child) run.status = -1;
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

// One test of this same test program (usually a disabled one) in a child process.
inline ChildRun run_child_test(const std::string& test_name, const std::vector<std::string>& environment = {}) {
  return run_child("/proc/self/exe", {"--gtest_filter=" + test_name, "--gtest_also_run_disabled_tests"},
                   environment);
}

}  // namespace torvane::testkit
