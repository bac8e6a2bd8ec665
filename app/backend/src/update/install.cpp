#include "torvane/backend/update/install.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <utility>

#include "torvane/sys/file.hpp"
#include "torvane/sys/files.hpp"
#include "torvane/sys/program.hpp"

namespace torvane::backend {

namespace {

constexpr std::size_t ELF_HEADER_BYTES = 64;
constexpr std::uint16_t ET_EXECUTABLE = 2;
constexpr std::uint16_t ET_SHARED = 3;  // position-independent executables too
constexpr std::uint16_t MACHINE_X86_64 = 62;

template <class T>
T little_endian(std::span<const std::uint8_t> bytes, std::size_t at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[at + i]) << (8 * i));
  return value;
}

Result<sys::File, std::string> new_program_beside(const std::filesystem::path& program) {
  auto file = sys::create_executable_beside(program, "update");
  if (!file) {
    return fail(fmt::format("couldn't write in {}: {}", program.parent_path().string(), file.error().to_string()));
  }
  return std::move(*file);
}

Result<void, std::string> write_new_program(sys::File file, std::span<const std::uint8_t> bytes) {
  auto written = file.write_all(std::as_bytes(bytes));
  if (written) written = file.sync();
  if (written) written = file.close();
  if (!written) {
    static_cast<void>(sys::remove_file(file.path()));
    return fail(fmt::format("couldn't write {}: {}", file.path().string(), written.error().to_string()));
  }
  return {};
}

// Replaces the program durably: the new bytes are on disk before the rename,
// and the rename before the restart.
Result<void, std::string> replace_program(const std::filesystem::path& program, std::span<const std::uint8_t> bytes) {
  TORVANE_TRY(sys::File file, new_program_beside(program));
  const std::filesystem::path sibling = file.path();
  TORVANE_TRY_VOID(write_new_program(std::move(file), bytes));
  if (auto renamed = sys::rename_replace(sibling, program); !renamed) {
    static_cast<void>(sys::remove_file(sibling));
    return fail(fmt::format("couldn't replace {}: {}", program.string(), renamed.error().to_string()));
  }
  if (auto flushed = sys::sync_folder(program.parent_path()); !flushed) {
    return fail(fmt::format("couldn't flush {}: {}", program.parent_path().string(), flushed.error().to_string()));
  }
  return {};
}

}  // namespace

bool is_launcher_program(std::span<const std::uint8_t> bytes, bool appimage) {
  if (bytes.size() < ELF_HEADER_BYTES) return false;
  static constexpr std::array<std::uint8_t, 7> IDENT{0x7F, 'E', 'L', 'F', 2 /* 64-bit */, 1 /* little-endian */,
                                                    1 /* version */};
  if (!std::equal(IDENT.begin(), IDENT.end(), bytes.begin())) return false;
  const auto type = little_endian<std::uint16_t>(bytes, 16);
  const auto machine = little_endian<std::uint16_t>(bytes, 18);
  const auto entry = little_endian<std::uint64_t>(bytes, 24);
  if ((type != ET_EXECUTABLE && type != ET_SHARED) || machine != MACHINE_X86_64 || entry == 0) return false;
  return !appimage || (bytes[8] == 'A' && bytes[9] == 'I' && bytes[10] == 2);
}

Result<void, std::string> install_release(const PendingLauncherUpdate& release) {
  auto program = sys::running_program();
  if (!program) return fail(fmt::format("couldn't find the running program: {}", program.error().to_string()));
  if (!is_launcher_program(release.installer, program->appimage)) return fail(std::string(NOT_A_PROGRAM));
  auto arguments = sys::running_arguments();
  if (!arguments) return fail(fmt::format("couldn't read the program's arguments: {}", arguments.error().to_string()));
  TORVANE_TRY_VOID(replace_program(program->path, release.installer));
  const sys::SysError failed = sys::exec_in_place(program->path, std::move(*arguments));
  return fail(fmt::format("couldn't start {}: {}", program->path.string(), failed.to_string()));
}

Result<void, std::string> install_pending_update(LauncherState& launcher, const InstallOperation& install) {
  return launcher.pending_update.with([&](std::optional<PendingLauncherUpdate>& pending) -> Result<void, std::string> {
    if (!pending) return fail(std::string(NO_UPDATE_DOWNLOADED));
    if (auto installed = install(*pending); !installed) {
      return fail(fmt::format("Couldn't install the update: {}", installed.error()));
    }
    pending.reset();
    return {};
  });
}

Result<void, std::string> install_pending_update(LauncherState& launcher) {
  return install_pending_update(launcher, install_release);
}

}  // namespace torvane::backend
