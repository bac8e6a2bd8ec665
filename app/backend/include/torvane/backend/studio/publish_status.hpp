#pragma once
// The launcher's side of a studio publish: starting one (at most one at a
// time), the publish record that the snapshot shows as `publish`, the
// progress events that fill it and the end that the publish task writes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/backend/studio/studio_seams.hpp"
#include "torvane/base/error_chain.hpp"
#include "torvane/base/result.hpp"
#include "torvane/publisher/publish.hpp"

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

// The pipeline's progress callback: copies the event into the record, if
// there still is one. Any thread.
void apply_publish_event(LauncherState& launcher, const publisher::PublishEvent& event);

// The end of a publish: "done" with its duration, or "failed" with the full
// text of its error, and the message for the user.
void finish_publish(LauncherState& launcher, const Result<double, PublisherError>& outcome);

}  // namespace torvane::backend
