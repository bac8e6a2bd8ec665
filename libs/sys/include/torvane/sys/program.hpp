#pragma once
// The program this process runs: where it lies, how it was started, a new
// executable to replace it with, and becoming another program in place (the
// same pid), as a launcher update and the restart after it do.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/sys/error.hpp"
#include "torvane/sys/file.hpp"

namespace torvane::sys {

struct RunningProgram {
  std::filesystem::path path;
  bool appimage = false;  // `path` is the AppImage that runs
};

// $APPIMAGE when it names one, else the target of /proc/self/exe. Read it at
// start: once the file has been replaced, /proc/self/exe names the old,
// deleted one, and after an exec of an AppImage it names the program inside
// the mounted image, not the image.
SysResult<RunningProgram> running_program();

// The arguments this process was started with, its argv[0] first, empty ones
// kept (/proc/self/cmdline).
SysResult<std::vector<std::string>> running_arguments();

// A new file beside `target` to write its replacement into, under a name no
// other file has (".<target's name>.<purpose>-<16 hex digits>"), created
// exclusively with MODE_EXECUTABLE less the umask. The file's path() names it.
// A "create" crash point.
SysResult<File> create_executable_beside(const std::filesystem::path& target, std::string_view purpose);

// Makes this process run `program` with `arguments` (its path alone when
// there are none) and the same environment, every descriptor above 2 marked
// close-on-exec first. Returns only when the exec failed, with its error.
SysError exec_in_place(const std::filesystem::path& program, std::vector<std::string> arguments);

}  // namespace torvane::sys
