#include "torvane/backend/play/adoption.hpp"

#include <utility>

#include "torvane/backend/play/running_record.hpp"
#include "torvane/sys/process_scan.hpp"

namespace torvane::backend {

std::shared_ptr<ProcessWatch> adopt_running_game(const sys::ProcessTable& table, const client::GameDirs& dirs) {
  const std::optional<RunRecord> record = read_run_record(dirs.running_json());
  if (!record) return nullptr;
  sys::Membership resumed = sys::resume_membership(table, record->group, record->members);
  if (resumed.members.empty()) return nullptr;
  auto watch = std::make_shared<ProcessWatch>();
  watch->mode = resumed.mode;
  watch->members = std::move(resumed.members);
  watch->group = resumed.session.value_or(0);
  return watch;
}

}  // namespace torvane::backend
