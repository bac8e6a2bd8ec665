// A stand-in for the launcher in the install tests: run as
//   probe <release file> <release version> [as-nobody]
// it installs the release over itself unless it already is that version, in
// which case it reports that it runs, its pid, its arguments, and how many
// descriptors above 2 it inherited.
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <fstream>
#include <string>

#include "torvane/backend/update/install.hpp"

namespace {

int inherited_descriptors() {
  int count = 0;
  for (int fd = 3; fd < 1024; ++fd) count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string version = TORVANE_PROBE_VERSION;
  if (version == argv[2]) {
    std::printf("running %s as %d with", version.c_str(), static_cast<int>(::getpid()));
    for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
    std::printf("; inherited %d\n", inherited_descriptors());
    return 0;
  }
  std::printf("installing from %s as %d\n", version.c_str(), static_cast<int>(::getpid()));
  std::fflush(stdout);

  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  torvane::backend::PendingLauncherUpdate release;
  release.version = argv[2];
  release.installer.assign(bytes.begin(), bytes.end());

  // A descriptor the new program must not inherit.
  if (::open("/dev/null", O_RDONLY) < 0) return 2;
  if (argc > 3 && std::strcmp(argv[3], "as-nobody") == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
  }
  auto installed = torvane::backend::install_release(release);
  std::fprintf(stderr, "%s\n", installed ? "returned" : installed.error().c_str());
  return 3;
}
