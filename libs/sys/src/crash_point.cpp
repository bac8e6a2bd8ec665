// The crash points: the point TORVANE_CRASH_AT names, read once, and the
// kill when a run reaches it.

#include "torvane/sys/crash_hook.hpp"

#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace torvane::sys {

namespace detail {
std::atomic<int> crash_state{0};
}  // namespace detail

namespace {

constexpr int ARMED_TO_KILL = 2;
constexpr int ARMED_FOR_POWER_LOSS = 3;
constexpr CrashOp ALL_OPS[] = {CrashOp::Create, CrashOp::Write,  CrashOp::Fsync, CrashOp::SyncFs, CrashOp::Rename,
                               CrashOp::Remove, CrashOp::Mkdir,  CrashOp::Chmod, CrashOp::Lock};
constexpr std::string_view POWER_LOSS = "power-loss";

struct CrashTarget {
  CrashOp op = CrashOp::Create;
  long count = 0;
  bool power_loss = false;
};

CrashTarget g_target;
std::atomic<long> g_seen{0};
std::once_flag g_read_once;

std::optional<CrashOp> op_named(std::string_view name) {
  for (CrashOp op : ALL_OPS) {
    if (crash_op_name(op) == name) return op;
  }
  return std::nullopt;
}

// "<op>:<count>" or "<op>:<count>:power-loss".
std::optional<CrashTarget> parse_target(std::string_view text) {
  CrashTarget target;
  const auto first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  auto op = op_named(text.substr(0, first));
  if (!op) return std::nullopt;
  target.op = *op;
  std::string_view rest = text.substr(first + 1);
  if (const auto second = rest.find(':'); second != std::string_view::npos) {
    if (rest.substr(second + 1) != POWER_LOSS) return std::nullopt;
    target.power_loss = true;
    rest = rest.substr(0, second);
  }
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), target.count);
  if (ec != std::errc() || end != rest.data() + rest.size() || target.count < 1) return std::nullopt;
  return target;
}

void read_environment() {
  const char* value = std::getenv("TORVANE_CRASH_AT");
  if (value == nullptr || *value == '\0') {
    detail::crash_state.store(detail::CRASH_UNARMED, std::memory_order_relaxed);
    return;
  }
  auto target = parse_target(value);
  if (!target) {
    // A crash test with a mistyped point would otherwise pass for the wrong reason.
    std::fprintf(stderr, "TORVANE_CRASH_AT=%s is not <operation>:<count>[:power-loss]; ignored\n", value);
    detail::crash_state.store(detail::CRASH_UNARMED, std::memory_order_relaxed);
    return;
  }
  g_target = *target;
  detail::crash_state.store(target->power_loss ? ARMED_FOR_POWER_LOSS : ARMED_TO_KILL, std::memory_order_release);
}

}  // namespace

std::string_view crash_op_name(CrashOp op) {
  switch (op) {
    case CrashOp::Create: return "create";
    case CrashOp::Write: return "write";
    case CrashOp::Fsync: return "fsync";
    case CrashOp::SyncFs: return "syncfs";
    case CrashOp::Rename: return "rename";
    case CrashOp::Remove: return "remove";
    case CrashOp::Mkdir: return "mkdir";
    case CrashOp::Chmod: return "chmod";
    case CrashOp::Lock: return "lock";
  }
  return "unknown";
}

bool detail::crash_point_enter(CrashOp op) {
  std::call_once(g_read_once, read_environment);
  const int state = crash_state.load(std::memory_order_acquire);
  if (state != ARMED_TO_KILL && state != ARMED_FOR_POWER_LOSS) return false;
  const bool power_loss = state == ARMED_FOR_POWER_LOSS;
  if (power_loss) journal_enter();
  if (op == g_target.op && g_seen.fetch_add(1, std::memory_order_relaxed) + 1 == g_target.count) {
    // Under the journal, no other operation is half done.
    if (power_loss) journal_lose_what_was_not_flushed();
    ::kill(::getpid(), SIGKILL);
  }
  return power_loss;
}

}  // namespace torvane::sys
