#include "torvane/backend/state/job_progress.hpp"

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

}  // namespace torvane::backend
