#pragma once
// A game's running job as the launcher state holds it: its kind, its phase,
// its counts and the tracker of its smoothed rate.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "torvane/runtime/cancel_flag.hpp"

namespace torvane::backend {

using MonotonicInstant = std::chrono::steady_clock::time_point;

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

// The last three fields are the rate tracker, written only by update_rate.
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

}  // namespace torvane::backend
