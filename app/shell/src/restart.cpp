#include "torvane/shell/restart.hpp"

#include <utility>

#include <fmt/format.h>

#include "torvane/sys/program.hpp"

namespace torvane::shell {

Result<ProgramImage, std::string> running_program_image() {
  auto program = sys::running_program();
  if (!program) return fail(fmt::format("couldn't find the running program: {}", program.error().to_string()));
  auto arguments = sys::running_arguments();
  if (!arguments) return fail(fmt::format("couldn't read the program's arguments: {}", arguments.error().to_string()));
  return ProgramImage{std::move(program->path), std::move(*arguments)};
}

Result<void, std::string> restart_into(const ProgramImage& image) {
  const sys::SysError failed = sys::exec_in_place(image.path, image.arguments);
  return fail(fmt::format("couldn't start {}: {}", image.path.string(), failed.to_string()));
}

}  // namespace torvane::shell
