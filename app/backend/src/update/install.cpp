#include "torvane/backend/update/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "torvane/base/error_chain.hpp"
#include "torvane/sys/file.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::backend {

namespace {

constexpr std::size_t ELF_HEADER_BYTES = 64;
constexpr std::uint16_t ET_EXECUTABLE = 2;
constexpr std::uint16_t ET_SHARED = 3;  // position-independent executables too
constexpr std::uint16_t MACHINE_X86_64 = 62;
constexpr std::uint64_t MAX_ARGUMENT_BYTES = 1 << 20;

struct RunningProgram {
  std::filesystem::path path;
  bool appimage = false;
};

template <class T>
T little_endian(std::span<const std::uint8_t> bytes, std::size_t at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[at + i]) << (8 * i));
  return value;
}

std::string errno_text() { return system_error_text(std::error_code(errno, std::generic_category())); }

// After an exec of an AppImage, /proc/self/exe names the program inside its
// mounted image; the runtime tells where the image itself lies.
Result<RunningProgram, std::string> running_program() {
  if (const char* image = std::getenv("APPIMAGE"); image != nullptr && *image != '\0') {
    return RunningProgram{image, true};
  }
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
    if (length < 0) return fail(fmt::format("couldn't find the running program: {}", errno_text()));
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return RunningProgram{target, false};
    }
    target.resize(target.size() * 2);
  }
}

Result<std::vector<std::string>, std::string> running_arguments() {
  auto cmdline = sys::read_file("/proc/self/cmdline", MAX_ARGUMENT_BYTES);
  if (!cmdline) return fail(fmt::format("couldn't read the program's arguments: {}", cmdline.error().to_string()));
  std::vector<std::string> arguments;
  std::string_view rest(*cmdline);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return arguments;
}

std::filesystem::path sibling_of(const std::filesystem::path& program) {
  // Only a name no one else uses: the file is created exclusively.
  std::array<unsigned char, 8> nonce{};
  static_cast<void>(::getrandom(nonce.data(), nonce.size(), 0));
  std::string suffix;
  for (unsigned char byte : nonce) suffix += fmt::format("{:02x}", byte);
  return program.parent_path() / fmt::format(".{}.update-{}", program.filename().string(), suffix);
}

Result<void, std::string> write_new_program(const std::filesystem::path& sibling, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, sys::MODE_EXECUTABLE);
  if (fd < 0) return fail(fmt::format("couldn't write in {}: {}", sibling.parent_path().string(), errno_text()));
  sys::File file = sys::File::adopt(fd, sibling);
  auto written = file.write_all(std::as_bytes(bytes));
  if (written) written = file.sync();
  if (written) written = file.close();
  if (!written) {
    static_cast<void>(sys::remove_file(sibling));
    return fail(fmt::format("couldn't write {}: {}", sibling.string(), written.error().to_string()));
  }
  return {};
}

// Replaces the program durably: the new bytes are on disk before the rename,
// and the rename before the restart.
Result<void, std::string> replace_program(const std::filesystem::path& program, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path sibling = sibling_of(program);
  TORVANE_TRY_VOID(write_new_program(sibling, bytes));
  if (auto renamed = sys::rename_replace(sibling, program); !renamed) {
    static_cast<void>(sys::remove_file(sibling));
    return fail(fmt::format("couldn't replace {}: {}", program.string(), renamed.error().to_string()));
  }
  if (auto flushed = sys::sync_folder(program.parent_path()); !flushed) {
    return fail(fmt::format("couldn't flush {}: {}", program.parent_path().string(), flushed.error().to_string()));
  }
  return {};
}

// The new program must not inherit the launcher's files, sockets and locks.
void close_descriptors_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 lack the flag: mark what is open one by one.
  auto entries = sys::list_folder("/proc/self/fd");
  if (!entries) return;
  for (const sys::FolderEntry& entry : *entries) {
    const int fd = std::atoi(entry.name.c_str());
    if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

Result<void, std::string> restart_as(const std::filesystem::path& program, std::vector<std::string> arguments) {
  if (arguments.empty()) arguments.push_back(program.string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  close_descriptors_on_exec();
  ::execv(program.c_str(), argv.data());
  return fail(fmt::format("couldn't start {}: {}", program.string(), errno_text()));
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
  TORVANE_TRY(const RunningProgram program, running_program());
  if (!is_launcher_program(release.installer, program.appimage)) return fail(std::string(NOT_A_PROGRAM));
  TORVANE_TRY(std::vector<std::string> arguments, running_arguments());
  TORVANE_TRY_VOID(replace_program(program.path, release.installer));
  return restart_as(program.path, std::move(arguments));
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
