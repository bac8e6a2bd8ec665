#pragma once
// File-system operations on paths. The install engine reaches the disk only
// through these and file.hpp, which is what lets crash tests stop it at a
// chosen operation (crash_hook.hpp). None of them follows a symbolic link
// where that could reach outside the tree being changed.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/sys/error.hpp"
#include "torvane/sys/file.hpp"

namespace torvane::sys {

enum class FollowLinks { Yes, No };
enum class Flush { Yes, No };

// stat (FollowLinks::Yes) or lstat (No). Nothing there fails with not_found().
SysResult<FileStatus> path_status(const std::filesystem::path& path, FollowLinks follow = FollowLinks::Yes);
// Whether the path names anything, links followed; any failure to ask counts as absent.
bool path_exists(const std::filesystem::path& path);
// Whether the path names a folder, links followed; any failure to ask counts as no.
bool is_folder(const std::filesystem::path& path);

// rename(2): replaces an existing file at `to`. A "rename" crash point.
SysResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// fsync of a folder, so that a rename or a new entry in it reaches the disk.
SysResult<void> sync_folder(const std::filesystem::path& folder);
// syncfs: everything written on the file system that holds `folder`, the
// files' bytes and the folders' entries alike, reaches the disk in one call,
// however many files it is. A "syncfs" crash point.
SysResult<void> sync_file_system(const std::filesystem::path& folder);

// Creates or empties the file and writes all bytes; with Flush::Yes the
// content reaches the disk before the file is closed. Creates no folder.
SysResult<void> write_file(const std::filesystem::path& path, std::span<const std::byte> bytes,
                           Flush flush = Flush::No, mode_t mode = MODE_REGULAR);
SysResult<void> write_file(const std::filesystem::path& path, std::string_view bytes, Flush flush = Flush::No,
                           mode_t mode = MODE_REGULAR);
// The durable replacement of a file: writes `bytes` into `sibling` (created
// or emptied, and given `mode` less the umask before any byte is written, also
// when it was there already) and flushes it, renames it over `target`, then
// flushes the folder so the rename itself survives a power cut. A reader of
// `target` sees the old content or the new. On failure the sibling stays where
// it is and the target keeps its old content.
SysResult<void> write_and_replace(const std::filesystem::path& sibling, const std::filesystem::path& target,
                                  std::string_view bytes, mode_t mode = MODE_REGULAR);
// The whole file. A file longer than `max_bytes` fails with EFBIG ("File too large").
SysResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// mkdir -p: the folder and every missing ancestor; a folder already there is
// success (a link to a folder counts as one). Each folder made is a "mkdir" crash point.
SysResult<void> create_folders(const std::filesystem::path& path);
// mkdir -p below `root`: the folders from `root` down to `path`, which lies
// below it. `root` itself is never made: when it is gone this fails with the
// not_found() error of asking for it, naming it. Each folder made is a
// "mkdir" crash point.
SysResult<void> create_folders_below(const std::filesystem::path& root, const std::filesystem::path& path);
// rmdir: only an empty folder. A "remove" crash point.
SysResult<void> remove_empty_folder(const std::filesystem::path& path);
// unlink of a file or link (never its target). A "remove" crash point.
SysResult<void> remove_file(const std::filesystem::path& path);
// Removes whatever is at the path: a folder with all its content, or a file
// or link. Links at the top or inside the tree are removed themselves and
// never followed. Nothing at the path counts as removed. A "remove" crash point.
SysResult<void> remove_path(const std::filesystem::path& path);

struct FolderEntry {
  std::string name;  // the entry's name as the file system holds it (bytes)
  FileKind kind = FileKind::Other;  // of the entry itself; a link is Symlink
};
// The entries of a folder without "." and "..", sorted by name bytes.
SysResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// chmod to `mode` less the process umask (0755 becomes 0755 under umask 022).
// A "chmod" crash point.
SysResult<void> set_mode(const std::filesystem::path& path, mode_t mode);
// The process umask, read without changing it.
mode_t process_umask();

}  // namespace torvane::sys
