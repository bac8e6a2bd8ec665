#pragma once
// Starting the program again in place (same pid, arguments and
// environment), as after a launcher update. Where the program lies is read
// at start: once an update has replaced the file, /proc/self/exe names the
// old, deleted one.

#include <filesystem>
#include <string>
#include <vector>

#include "torvane/base/result.hpp"

namespace torvane::shell {

struct ProgramImage {
  std::filesystem::path path;  // $APPIMAGE when running as one
  std::vector<std::string> arguments;
};

// The running program as it was started; an error when /proc cannot tell.
Result<ProgramImage, std::string> running_program_image();

// Executes `image` with every descriptor above 2 closed; returns only when
// that failed, with the reason.
Result<void, std::string> restart_into(const ProgramImage& image);

}  // namespace torvane::shell
