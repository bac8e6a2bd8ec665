#pragma once
// The journal of a power-cut run (crash_hook.hpp): what this layer changed
// since each last flush, so that a cut can take it back. A file operation
// holds it from its crash point (journal_enter) to its end (journal_leave);
// CrashScope tells it, in between, what the operation changed. Nothing
// outside libs/sys calls these.

#include <sys/types.h>

#include <filesystem>

namespace torvane::sys::detail {

void journal_enter();
void journal_leave();

void journal_before_open(const std::filesystem::path& path, bool emptied);
void journal_opened(int fd, const std::filesystem::path& path, bool emptied);
void journal_wrote(int fd);
void journal_synced(int fd);
void journal_before_replace(const std::filesystem::path& target);
void journal_renamed(const std::filesystem::path& from, const std::filesystem::path& to);
void journal_removed(const std::filesystem::path& path);
void journal_folder_synced(const std::filesystem::path& folder);
void journal_file_system_synced(dev_t device);

// Sets files, names and folders back to what their last flushes left. Called
// holding the journal, just before the process kills itself.
void journal_lose_what_was_not_flushed();

}  // namespace torvane::sys::detail
