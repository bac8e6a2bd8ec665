#pragma once
// A job's progress record from its start, and its smoothed transfer rate.
// A sample is taken only once half a second of the phase has passed since
// the previous one, so bursts of reports from parallel workers do not make
// the rate jump; the first sample of a phase is taken as it is, later ones
// are blended in with weight 0.4.

#include <cstdint>
#include <string_view>

#include "torvane/backend/state/job_progress.hpp"
#include "torvane/runtime/cancel_flag.hpp"

namespace torvane::backend {

// A fresh job: phase "preparing", zero counts, the given flag, sampled at `now`.
JobProgress start_job_progress(JobKind kind, runtime::CancelFlag cancel, MonotonicInstant now);

// The only writer of the job's phase, counts and rate tracker. `phase` must
// be one of the static phase texts.
void update_rate(JobProgress& job, std::string_view phase, std::uint64_t done, std::uint64_t total,
                 MonotonicInstant now);

}  // namespace torvane::backend
