#pragma once
// Starting a studio publish: at most one at a time, with a fresh publish
// record and cancel flag, the publish task spawned on the runtime.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/studio/studio_seams.hpp"
#include "torvane/base/result.hpp"

namespace torvane::backend {

// What the page's publish command asks for.
struct PublishRequest {
  std::string game;
  std::string dir;
  std::string version;
  std::vector<std::string> platforms;
  std::optional<std::string> launch;
  std::optional<std::string> channel;  // the branch to release to
  bool allow_missing = false;
};

// Checks that no publish is under way, makes the studio client, puts a fresh
// cancel flag in publish_cancel and a fresh record in place, and spawns the
// publish task. Answers at once: "A build is already being published.", the
// token's text ("Sign in first."), or success.
Result<void, std::string> start_publish(const std::shared_ptr<LauncherState>& launcher, const StudioSeams& seams,
                                        PublishRequest request);
// The same with the launcher's session and refresh pass.
Result<void, std::string> start_publish(const std::shared_ptr<LauncherState>& launcher, PublishRequest request);

}  // namespace torvane::backend
