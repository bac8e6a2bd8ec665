#include "torvane/sys/crash_hook.hpp"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

namespace torvane::sys {

namespace detail {
std::atomic<int> crash_state{0};
}  // namespace detail

namespace {

constexpr int UNARMED = 1;
constexpr int ARMED = 2;
constexpr CrashOp ALL_OPS[] = {CrashOp::Create, CrashOp::Write, CrashOp::Fsync, CrashOp::Rename,
                               CrashOp::Remove, CrashOp::Mkdir, CrashOp::Chmod, CrashOp::Lock};

struct CrashTarget {
  CrashOp op = CrashOp::Create;
  long count = 0;
};

CrashTarget g_target;
std::atomic<long> g_seen{0};
std::once_flag g_read_once;

std::optional<CrashTarget> parse_target(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view name = text.substr(0, colon);
  std::string_view number = text.substr(colon + 1);
  long count = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), count);
  if (ec != std::errc() || end != number.data() + number.size() || count < 1) return std::nullopt;
  for (CrashOp op : ALL_OPS) {
    if (crash_op_name(op) == name) return CrashTarget{op, count};
  }
  return std::nullopt;
}

void read_environment() {
  const char* value = std::getenv("TORVANE_CRASH_AT");
  if (value == nullptr || *value == '\0') {
    detail::crash_state.store(UNARMED, std::memory_order_relaxed);
    return;
  }
  auto target = parse_target(value);
  if (!target) {
    // A crash test with a mistyped point would otherwise pass for the wrong reason.
    std::fprintf(stderr, "TORVANE_CRASH_AT=%s is not <operation>:<count>; ignored\n", value);
    detail::crash_state.store(UNARMED, std::memory_order_relaxed);
    return;
  }
  g_target = *target;
  detail::crash_state.store(ARMED, std::memory_order_release);
}

}  // namespace

std::string_view crash_op_name(CrashOp op) {
  switch (op) {
    case CrashOp::Create: return "create";
    case CrashOp::Write: return "write";
    case CrashOp::Fsync: return "fsync";
    case CrashOp::Rename: return "rename";
    case CrashOp::Remove: return "remove";
    case CrashOp::Mkdir: return "mkdir";
    case CrashOp::Chmod: return "chmod";
    case CrashOp::Lock: return "lock";
  }
  return "unknown";
}

void detail::crash_point_slow(CrashOp op) {
  std::call_once(g_read_once, read_environment);
  if (crash_state.load(std::memory_order_acquire) != ARMED || op != g_target.op) return;
  if (g_seen.fetch_add(1, std::memory_order_relaxed) + 1 == g_target.count) {
    ::kill(::getpid(), SIGKILL);
  }
}

}  // namespace torvane::sys
