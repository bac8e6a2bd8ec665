#pragma once
// The files of a build folder that can serve as its launch file, for the
// studio's upload dialog to offer.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::backend {

inline constexpr std::size_t MAX_LAUNCH_CANDIDATES = 50;
inline constexpr int LAUNCH_CANDIDATE_DEPTH = 3;  // root/a/b/file is seen, root/a/b/c/file is not

// Regular files down to LAUNCH_CANDIDATE_DEPTH below `dir` (links neither
// listed nor followed, unreadable entries skipped) that find_launch_candidates
// accepts, as "/"-joined paths relative to `dir`: nearer the root first, then
// in byte order (compare_by_depth_then_bytes); the first MAX_LAUNCH_CANDIDATES.
std::vector<std::string> launch_candidates(const std::filesystem::path& dir);

// Whether a folder entry, seen without following links, can be a launch
// file: a regular file whose extension is "sh", "exe", "bat", "x86_64",
// "command" or "appimage" in any letter case.
bool find_launch_candidates(const std::filesystem::file_status& status, std::string_view name);

// Fewer '/' first, then byte order (a proper prefix first).
bool compare_by_depth_then_bytes(const std::string& a, const std::string& b);

}  // namespace torvane::backend
