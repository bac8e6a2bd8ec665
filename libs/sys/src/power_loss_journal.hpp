#pragma once
// The journal of a power-cut run (crash_hook.hpp): what this layer changed
// since each last flush, so a cut can take it back. A file operation holds it
// from its crash point to its end (detail::journal_leave releases it).

namespace torvane::sys::detail {

void journal_enter();
// Sets files, names and folders back to what their last flushes left. Called
// holding the journal, just before the process kills itself.
void journal_lose_what_was_not_flushed();

}  // namespace torvane::sys::detail
