#include "torvane/sys/child_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "status.hpp"
#include "torvane/base/error_chain.hpp"

extern char** environ;

namespace torvane::sys {

namespace {

constexpr int FIRST_CLOSED_FD = 3;

StartError start_error(int error) {
  StartFailure kind = StartFailure::Other;
  if (error == ENOENT || error == ENOTDIR) kind = StartFailure::NotFound;
  if (error == EACCES || error == EPERM) kind = StartFailure::AccessDenied;
  return StartError{kind, std::error_code(error, std::system_category())};
}

std::string_view name_of(std::string_view assignment) {
  return assignment.substr(0, assignment.find('='));
}

// The launcher's environment with the words set on top of it.
std::vector<std::string> merged_environment(const std::vector<std::string>& words) {
  std::vector<std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) merged.emplace_back(*entry);
  for (const auto& word : words) {
    std::string_view name = name_of(word);
    auto same = std::find_if(merged.begin(), merged.end(), [&](const std::string& entry) {
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    });
    if (same != merged.end()) {
      *same = word;
    } else {
      merged.push_back(word);
    }
  }
  return merged;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ready_ = ::posix_spawnattr_init(&attr_) == 0;
    actions_ready_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (attr_ready_) ::posix_spawnattr_destroy(&attr_);
    if (actions_ready_) ::posix_spawn_file_actions_destroy(&actions_);
  }

  // 0 or the error of the first call that failed.
  int prepare(const std::filesystem::path& working_folder) {
    if (!attr_ready_ || !actions_ready_) return ENOMEM;
    sigset_t every;
    sigset_t none;
    ::sigfillset(&every);
    ::sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (int error = ::posix_spawnattr_setflags(&attr_, flags)) return error;
    if (int error = ::posix_spawnattr_setsigdefault(&attr_, &every)) return error;
    if (int error = ::posix_spawnattr_setsigmask(&attr_, &none)) return error;
    if (int error = ::posix_spawn_file_actions_addchdir_np(&actions_, working_folder.c_str())) return error;
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, FIRST_CLOSED_FD);
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attr_ready_ = false;
  bool actions_ready_ = false;
};

}  // namespace

std::string StartError::text() const { return system_error_text(code); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reap();
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reap(); }

bool ChildProcess::reap() {
  if (pid_ == 0) return true;
  int status = 0;
  pid_t done = detail::retry_eintr([&] { return ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG); });
  if (done == 0) return false;
  pid_ = 0;
  return true;
}

Result<StartedProcess, StartError> start_process(const StartRequest& request, const ProcessTable& table) {
  if (request.argv.empty()) return fail(start_error(EINVAL));
  SpawnSetup setup;
  if (int error = setup.prepare(request.working_folder)) return fail(start_error(error));

  std::vector<std::string> argv = request.argv;
  std::vector<std::string> environment = merged_environment(request.environment);
  std::vector<char*> argv_pointers = pointers_to(argv);
  std::vector<char*> environment_pointers = pointers_to(environment);
  pid_t pid = 0;
  int error = ::posix_spawnp(&pid, argv_pointers[0], setup.actions(), setup.attr(), argv_pointers.data(),
                             environment_pointers.data());
  if (error != 0) return fail(start_error(error));

  auto id = static_cast<std::uint32_t>(pid);
  return StartedProcess{ChildProcess(id), ProcessIdentity{id, table.start_time(id)}};
}

}  // namespace torvane::sys
