// TEMPORARY: see stand_in_dispatch.hpp.
#include "stand_in_dispatch.hpp"

#include "torvane/backend/state/snapshot.hpp"

namespace torvane::shell {

PageDispatcher stand_in_dispatcher(std::shared_ptr<backend::LauncherState> launcher,
                                   std::shared_ptr<backend::Dialogs> /*dialogs*/) {
  return [launcher](backend::PageCall call) {
    if (call.name != "get_snapshot") return false;
    call.answer->resolve(backend::get_snapshot(*launcher));
    return true;
  };
}

}  // namespace torvane::shell
