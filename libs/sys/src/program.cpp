#include "torvane/sys/program.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "random_hex.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::sys {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MAX_ARGUMENT_BYTES = 1 << 20;
constexpr std::size_t NAME_NONCE_BYTES = 8;

// The new program must not inherit the launcher's files, sockets and locks.
void close_descriptors_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 lack the flag: mark what is open one by one.
  auto entries = list_folder("/proc/self/fd");
  if (!entries) return;
  for (const FolderEntry& entry : *entries) {
    int fd = -1;
    const char* end = entry.name.data() + entry.name.size();
    if (std::from_chars(entry.name.data(), end, fd).ptr == end && fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

}  // namespace

SysResult<RunningProgram> running_program() {
  if (const char* image = std::getenv("APPIMAGE"); image != nullptr && *image != '\0') {
    return RunningProgram{image, true};
  }
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
    if (length < 0) return fail(SysError::from_errno("readlink", "/proc/self/exe"));
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return RunningProgram{target, false};
    }
    target.resize(target.size() * 2);
  }
}

SysResult<std::vector<std::string>> running_arguments() {
  TORVANE_TRY(const std::string cmdline, read_file("/proc/self/cmdline", MAX_ARGUMENT_BYTES));
  std::vector<std::string> arguments;
  std::string_view rest(cmdline);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return arguments;
}

SysResult<File> create_executable_beside(const fs::path& target, std::string_view purpose) {
  TORVANE_TRY(const std::string nonce, detail::random_hex(NAME_NONCE_BYTES));
  std::string name = "." + target.filename().string();
  name += '.';
  name += purpose;
  name += '-';
  name += nonce;
  return File::open(target.parent_path() / name, OpenMode::CreateNew, MODE_EXECUTABLE);
}

SysError exec_in_place(const fs::path& program, std::vector<std::string> arguments) {
  if (arguments.empty()) arguments.push_back(program.string());
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  close_descriptors_on_exec();
  ::execv(program.c_str(), argv.data());
  return SysError::from_errno("execv", program);
}

}  // namespace torvane::sys
