#include "torvane/sys/process_table.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <ctime>

#include "status.hpp"
#include "torvane/sys/files.hpp"

namespace torvane::sys {

namespace {

// A whole stat line: 52 numbers and a name of at most 64 bytes.
constexpr std::size_t STAT_LINE_MAX = 2048;
constexpr std::uint64_t PROC_STAT_MAX = 1 << 20;

// Fields of a stat line counted from the state, the first after the name.
constexpr int FIELD_PPID = 1;
constexpr int FIELD_PGRP = 2;
constexpr int FIELD_SESSION = 3;
constexpr int FIELD_THREADS = 17;
constexpr int FIELD_START_TIME = 19;

template <class Number>
bool parse_decimal(std::string_view text, Number& out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// A dead task being torn down has left its group and session: they read -1.
bool parse_group_id(std::string_view text, std::uint32_t& out) {
  if (text == "-1") {
    out = 0;
    return true;
  }
  return parse_decimal(text, out);
}

std::uint64_t clock_ticks_per_second() {
  static const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
}

// Gone and hidden processes have no stat; every other failure is an error.
bool counts_as_absent(int error) {
  return error == ENOENT || error == ENOTDIR || error == ESRCH || error == EACCES || error == EPERM;
}

// "<pid>/stat", the stat file's path below the table's root.
class StatName {
 public:
  explicit StatName(std::uint32_t pid) {
    auto end = std::to_chars(text_, text_ + 10, pid).ptr;
    std::memcpy(end, "/stat", 6);
  }
  const char* c_str() const { return text_; }

 private:
  char text_[16];
};

SysError stat_error(int error, const char* operation, const std::filesystem::path& root, const StatName& name) {
  return SysError(std::error_code(error, std::system_category()), operation, root / name.c_str());
}

SysResult<std::optional<ProcessStat>> read_stat_file(int fd, const std::filesystem::path& root, const StatName& name) {
  char line[STAT_LINE_MAX];
  std::size_t filled = 0;
  while (filled < sizeof line) {
    ssize_t n = detail::retry_eintr([&] { return ::read(fd, line + filled, sizeof line - filled); });
    if (n < 0) {
      int error = errno;
      ::close(fd);
      if (counts_as_absent(error)) return std::optional<ProcessStat>();
      return fail(stat_error(error, "read", root, name));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    if (line[filled - 1] == '\n') break;  // /proc hands the whole line at once: spare the read of its end
  }
  ::close(fd);
  if (filled == 0) return std::optional<ProcessStat>();
  auto stat = parse_process_stat(std::string_view(line, filled));
  if (!stat) return fail(stat_error(EBADMSG, "parse", root, name));
  return stat;
}

std::uint64_t clock_boot_time() {
  timespec now{};
  timespec since_boot{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  ::clock_gettime(CLOCK_BOOTTIME, &since_boot);
  return now.tv_sec > since_boot.tv_sec ? static_cast<std::uint64_t>(now.tv_sec - since_boot.tv_sec) : 0;
}

std::uint64_t system_boot_time() {
  if (auto text = read_file("/proc/stat", PROC_STAT_MAX)) {
    if (auto boot = parse_boot_time(*text)) return *boot;
  }
  // The clocks tell the same, up to a second of rounding.
  return clock_boot_time();
}

}  // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view line) {
  std::size_t name_end = line.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(name_end + 1);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\0')) rest.remove_suffix(1);
  if (rest.empty() || rest.front() != ' ') return std::nullopt;
  rest.remove_prefix(1);

  ProcessStat stat;
  for (int field = 0; field <= FIELD_START_TIME; ++field) {
    std::size_t end = rest.find(' ');
    std::string_view token = rest.substr(0, end);
    bool ok = true;
    switch (field) {
      case 0:
        ok = token.size() == 1 && token[0] > ' ' && token[0] < 0x7f;
        if (ok) stat.state = token[0];
        break;
      case FIELD_PPID: ok = parse_decimal(token, stat.ppid); break;
      case FIELD_PGRP: ok = parse_group_id(token, stat.pgrp); break;
      case FIELD_SESSION: ok = parse_group_id(token, stat.session); break;
      case FIELD_THREADS: ok = parse_decimal(token, stat.threads); break;
      case FIELD_START_TIME: ok = parse_decimal(token, stat.start_ticks); break;
      default: ok = !token.empty(); break;
    }
    if (!ok) return std::nullopt;
    if (end == std::string_view::npos) {
      if (field != FIELD_START_TIME) return std::nullopt;
      break;
    }
    rest.remove_prefix(end + 1);
  }
  return stat;
}

std::optional<std::uint64_t> parse_boot_time(std::string_view proc_stat) {
  constexpr std::string_view KEY = "btime ";
  std::size_t at = 0;
  while (at < proc_stat.size()) {
    std::size_t end = proc_stat.find('\n', at);
    std::string_view line = proc_stat.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.starts_with(KEY)) {
      std::uint64_t boot = 0;
      if (parse_decimal(line.substr(KEY.size()), boot)) return boot;
      return std::nullopt;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

const ProcessTable& ProcessTable::system() {
  static const ProcessTable table("/proc", system_boot_time());
  return table;
}

ProcessTable::ProcessTable(std::filesystem::path root, std::uint64_t boot_time)
    : root_(std::move(root)), boot_time_(boot_time) {}

SysResult<std::optional<ProcessStat>> ProcessTable::read_stat(std::uint32_t pid) const {
  int root_fd = detail::retry_eintr([&] { return ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (root_fd < 0) return fail(SysError::from_errno("open", root_));
  auto stat = read_stat_at(root_fd, pid);
  ::close(root_fd);
  return stat;
}

SysResult<std::optional<ProcessStat>> ProcessTable::read_stat_at(int root_fd, std::uint32_t pid) const {
  StatName name(pid);
  int fd = detail::retry_eintr([&] { return ::openat(root_fd, name.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    int error = errno;
    if (counts_as_absent(error)) return std::optional<ProcessStat>();
    return fail(stat_error(error, "open", root_, name));
  }
  return read_stat_file(fd, root_, name);
}

std::uint64_t ProcessTable::start_time(const ProcessStat& stat) const {
  return boot_time_ + stat.start_ticks / clock_ticks_per_second();
}

std::uint64_t ProcessTable::start_time(std::uint32_t pid) const {
  auto stat = read_stat(pid);
  if (!stat || !*stat || (*stat)->ended()) return 0;
  return start_time(**stat);
}

bool ProcessTable::alive(const ProcessIdentity& identity) const {
  return identity.start_time != 0 && start_time(identity.pid) == identity.start_time;
}

}  // namespace torvane::sys
