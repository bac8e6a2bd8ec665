#include "torvane/backend/records.hpp"

#include "torvane/base/panic.hpp"

namespace torvane::backend {

std::string_view job_kind_text(JobKind kind) {
  switch (kind) {
    case JobKind::Install: return "install";
    case JobKind::Update: return "update";
    case JobKind::Repair: return "repair";
  }
  panic("unknown job kind");
}

JobProgress start_job_progress(JobKind kind, runtime::CancelFlag cancel, MonotonicInstant now) {
  JobProgress job;
  job.kind = kind;
  job.cancel = std::move(cancel);
  job.sample_at = now;
  return job;
}

}  // namespace torvane::backend
