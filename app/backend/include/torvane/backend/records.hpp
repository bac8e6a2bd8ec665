#pragma once
// The plain records the launcher state holds. They have no behaviour of
// their own; the engine's operations on them live beside the state.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "torvane/runtime/cancel_flag.hpp"

namespace torvane::backend {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// Field order is also the key order of every JSON form.
struct Settings {
  std::string api_url;                 // no trailing "/" once normalised
  std::vector<std::string> libraries;  // the first one is the default library
  std::uint64_t check_interval_secs = 0;
  bool auto_download = false;
  std::map<std::string, std::string, std::less<>> launch_commands;  // by slug, byte order
  std::set<std::string, std::less<>> hidden;                        // slugs, byte order

  friend bool operator==(const Settings&, const Settings&) = default;
};

struct Session {
  std::string api;  // the api_url the token belongs to
  std::string token;
  std::string email;
  std::string name;

  friend bool operator==(const Session&, const Session&) = default;
};

enum class JobKind : std::uint8_t { Install = 0, Update = 1, Repair = 2 };

// "install", "update", "repair".
std::string_view job_kind_text(JobKind kind);

// Phases are static texts: "preparing", "downloading", "building",
// "verifying", "applying".
namespace phase {
inline constexpr std::string_view PREPARING = "preparing";
inline constexpr std::string_view DOWNLOADING = "downloading";
inline constexpr std::string_view BUILDING = "building";
inline constexpr std::string_view VERIFYING = "verifying";
inline constexpr std::string_view APPLYING = "applying";
}  // namespace phase

// A game's running job. The last three fields are the rate tracker, written
// only by update_rate.
struct JobProgress {
  JobKind kind = JobKind::Install;
  std::string_view phase = phase::PREPARING;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  double rate = 0.0;  // smoothed bytes per second of the current phase
  runtime::CancelFlag cancel;
  MonotonicInstant sample_at{};
  std::uint64_t sample_bytes = 0;
};

// A fresh job: phase "preparing", zero counts, the given flag, sampled at `now`.
JobProgress start_job_progress(JobKind kind, runtime::CancelFlag cancel, MonotonicInstant now);

// The studio publish in progress or last finished.
struct PublishProgress {
  std::string game;
  std::string version;
  std::string channel;  // empty when none
  std::vector<std::string> platforms;
  std::string_view phase = "scanning";  // "scanning", "uploading", "committing", "done", "failed"
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t unique_chunks = 0;
  std::uint64_t to_upload = 0;
  std::uint64_t uploaded = 0;
  std::uint64_t uploaded_bytes = 0;
  double seconds = 0.0;
  std::optional<std::string> error;
};

// One library folder of the settings, as the page shows it.
struct LibraryView {
  std::string path;  // as listed in the settings
  bool is_default = false;  // JSON key "default"
  bool available = false;
  std::optional<std::uint64_t> free_bytes;
  std::uint64_t games = 0;

  friend bool operator==(const LibraryView&, const LibraryView&) = default;
};

// One process of a running game: its id and its start time in whole seconds
// since 1970, so that a reused id never counts as the game's.
struct ProcessMember {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;

  friend bool operator==(const ProcessMember&, const ProcessMember&) = default;
};

enum class WatchMode : std::uint8_t {
  Job,       // the game's processes are found through its session
  Tracking,  // only the recorded members are known
};

// The watch of a running game, shared by its entry, its watcher thread and
// the close operations. The live parts (the started child, the session the
// game leads) come with the watcher.
struct ProcessWatch {
  WatchMode mode = WatchMode::Tracking;
  std::mutex members_lock;  // guards members and group
  std::vector<ProcessMember> members;
  std::uint32_t group = 0;  // always 0; only written to running.json
};

}  // namespace torvane::backend
