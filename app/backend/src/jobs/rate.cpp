#include "torvane/backend/jobs/rate.hpp"

#include <chrono>
#include <cmath>

namespace torvane::backend {

namespace {

constexpr double MIN_SAMPLE_SECONDS = 0.5;
constexpr double NEW_WEIGHT = 0.4;
constexpr double OLD_WEIGHT = 0.6;

double seconds_between(MonotonicInstant from, MonotonicInstant to) {
  if (to < from) return 0.0;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9;
}

}  // namespace

JobProgress start_job_progress(JobKind kind, runtime::CancelFlag cancel, MonotonicInstant now) {
  JobProgress job;
  job.kind = kind;
  job.cancel = std::move(cancel);
  job.sample_at = now;
  return job;
}

void update_rate(JobProgress& job, std::string_view phase, std::uint64_t done, std::uint64_t total,
                 MonotonicInstant now) {
  if (phase != job.phase) {
    job.sample_at = now;
    job.sample_bytes = done;
    job.rate = 0.0;
  }
  job.phase = phase;
  job.done_bytes = done;
  job.total_bytes = total;

  const double elapsed = seconds_between(job.sample_at, now);
  if (std::isnan(elapsed) || elapsed < MIN_SAMPLE_SECONDS) return;
  const std::uint64_t gained = done >= job.sample_bytes ? done - job.sample_bytes : 0;
  const double sample = static_cast<double>(gained) / elapsed;
  job.rate = job.rate == 0.0 ? sample : NEW_WEIGHT * sample + OLD_WEIGHT * job.rate;
  job.sample_at = now;
  job.sample_bytes = done;
}

}  // namespace torvane::backend
