#include "torvane/sys/mapped_reads.hpp"

#include <csetjmp>
#include <csignal>
#include <mutex>

namespace torvane::sys {
namespace {

// The innermost guard of this thread, or none. Set only around guarded
// calls, read only by the handler on the same thread.
thread_local sigjmp_buf* innermost_guard = nullptr;

struct sigaction earlier_action{};

void on_bus_error(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* guard = innermost_guard) siglongjmp(*guard, 1);
  // Not a guarded read: hand it on to whoever had the signal before.
  if ((earlier_action.sa_flags & SA_SIGINFO) != 0 && earlier_action.sa_sigaction != nullptr) {
    earlier_action.sa_sigaction(signal, info, context);
    return;
  }
  if (earlier_action.sa_handler == SIG_IGN) return;
  if (earlier_action.sa_handler != SIG_DFL && earlier_action.sa_handler != nullptr) {
    earlier_action.sa_handler(signal);
    return;
  }
  // The default action: the faulting read runs again and ends the process.
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action{};
    action.sa_sigaction = &on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &earlier_action);
  });
}

}  // namespace

namespace detail {

bool run_guarding_mapped_reads(void (*call)(void*), void* context) {
  install_handler();
  sigjmp_buf here;
  sigjmp_buf* const outer = innermost_guard;
  // Saving the signal mask unblocks SIGBUS again after a jump out of the handler.
  if (sigsetjmp(here, 1) != 0) {
    innermost_guard = outer;
    return false;
  }
  innermost_guard = &here;
  call(context);
  innermost_guard = outer;
  return true;
}

}  // namespace detail
}  // namespace torvane::sys
