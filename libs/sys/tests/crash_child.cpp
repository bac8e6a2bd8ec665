// The process that crash_hook_test runs, in the folder given as its first
// argument: five rounds of writing a file and renaming it into place, then
// the first of them removed and one more file written. With "durable" as its
// second argument every file is flushed, and so is the folder after each
// rename and after the removal; with "syncfs" nothing is flushed but the
// whole file system, once, after the removal.

#include <cstdio>
#include <string>

#include "torvane/sys/files.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  namespace sys = torvane::sys;
  const std::filesystem::path dir = argv[1];
  const bool durable = argc > 2 && std::string_view(argv[2]) == "durable";
  const bool syncfs = argc > 2 && std::string_view(argv[2]) == "syncfs";
  const sys::Flush flush = durable ? sys::Flush::Yes : sys::Flush::No;
  for (int i = 1; i <= 5; ++i) {
    auto part = dir / ("part" + std::to_string(i));
    auto done = dir / ("done" + std::to_string(i));
    if (!sys::write_file(part, std::string_view("x"), flush)) return 3;
    if (!sys::rename_replace(part, done)) return 4;
    if (durable && !sys::sync_folder(dir)) return 5;
  }
  if (!sys::remove_path(dir / "done1")) return 6;
  if (durable && !sys::sync_folder(dir)) return 5;
  if (syncfs && !sys::sync_file_system(dir)) return 7;
  if (!sys::write_file(dir / "last", std::string_view("y"), flush)) return 3;
  return 0;
}
