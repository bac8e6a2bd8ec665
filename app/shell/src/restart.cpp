#include "torvane/shell/restart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include <fmt/format.h>

namespace torvane::shell {

namespace {

std::string errno_text() { return std::strerror(errno); }

Result<std::filesystem::path, std::string> program_path() {
  if (const char* image = std::getenv("APPIMAGE"); image != nullptr && *image != '\0') {
    return std::filesystem::path(image);
  }
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
    if (length < 0) return fail(fmt::format("couldn't find the running program: {}", errno_text()));
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return std::filesystem::path(target);
    }
    target.resize(target.size() * 2);
  }
}

Result<std::vector<std::string>, std::string> program_arguments() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  if (!cmdline) return fail(std::string("couldn't read the program's arguments"));
  const std::string text{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\0', at), text.size());
    arguments.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return arguments;
}

// The new image must not inherit the launcher's files, sockets and locks.
void close_descriptors_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 lack the flag.
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

Result<ProgramImage, std::string> running_program_image() {
  TORVANE_TRY(std::filesystem::path path, program_path());
  TORVANE_TRY(std::vector<std::string> arguments, program_arguments());
  return ProgramImage{std::move(path), std::move(arguments)};
}

Result<void, std::string> restart_into(const ProgramImage& image) {
  std::vector<std::string> arguments = image.arguments;
  if (arguments.empty()) arguments.push_back(image.path.string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  close_descriptors_on_exec();
  ::execv(image.path.c_str(), argv.data());
  return fail(fmt::format("couldn't start {}: {}", image.path.string(), errno_text()));
}

}  // namespace torvane::shell
