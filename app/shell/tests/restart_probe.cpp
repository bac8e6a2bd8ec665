// For the restart test: the first run replaces its own file, as an update
// does, leaves a descriptor open and starts itself again; the second run
// says what it finds.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "torvane/shell/restart.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (const char* open_fd = std::getenv("TORVANE_RESTART_PROBE_FD")) {
    std::printf("second pid=%d inherited=%d args=", ::getpid(), ::fcntl(std::atoi(open_fd), F_GETFD) != -1);
    for (int i = 1; i < argc; ++i) std::printf("[%s]", argv[i]);
    std::printf("\n");
    return 0;
  }
  auto image = torvane::shell::running_program_image();
  if (!image) {
    std::printf("no image: %s\n", image.error().c_str());
    return 2;
  }
  const fs::path replacement = image->path.string() + ".new";
  fs::copy_file(image->path, replacement, fs::copy_options::overwrite_existing);
  fs::rename(replacement, image->path);
  const int fd = ::open("/dev/null", O_RDONLY);
  std::printf("first pid=%d\n", ::getpid());
  std::fflush(stdout);
  ::setenv("TORVANE_RESTART_PROBE_FD", std::to_string(fd).c_str(), 1);
  auto failed = torvane::shell::restart_into(*image);
  std::printf("not restarted: %s\n", failed.error().c_str());
  return 3;
}
