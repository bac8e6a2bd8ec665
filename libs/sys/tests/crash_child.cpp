// The process that crash_hook_test runs: five rounds of writing a file and
// renaming it into place, in a folder given as its argument.

#include <cstdio>
#include <string>

#include "torvane/sys/files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::filesystem::path dir = argv[1];
  for (int i = 1; i <= 5; ++i) {
    auto part = dir / ("part" + std::to_string(i));
    auto done = dir / ("done" + std::to_string(i));
    if (!torvane::sys::write_file(part, std::string_view("x"))) return 3;
    if (!torvane::sys::rename_replace(part, done)) return 4;
  }
  return 0;
}
