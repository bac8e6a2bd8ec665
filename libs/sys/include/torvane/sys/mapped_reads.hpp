#pragma once
// Reading a file's mapping past the file's end, after something else has cut
// the file short, raises SIGBUS, which would end the process. Reads made
// under guard_mapped_reads end early instead: the guard returns false and the
// caller reports the file as changed.
//
// The guarded function is left by a jump, so it must hold nothing that needs
// cleaning up when it is cut short: no allocation, no lock, no object whose
// destructor matters. Plain reads into plain values only. Guards nest; a
// SIGBUS outside every guard does what it would have done without them.

#include <type_traits>

namespace torvane::sys {

namespace detail {
bool run_guarding_mapped_reads(void (*call)(void*), void* context);
}  // namespace detail

// True when `fn` ran to its end; false when a read of a mapping faulted.
template <class F>
bool guard_mapped_reads(F& fn) {
  static_assert(std::is_invocable_v<F&>);
  return detail::run_guarding_mapped_reads([](void* context) { (*static_cast<F*>(context))(); },
                                           const_cast<void*>(static_cast<const void*>(&fn)));
}

}  // namespace torvane::sys
