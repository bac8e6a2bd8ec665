#pragma once
// The publish record that the snapshot shows as `publish`: the progress
// events that fill it and the end that the publish task writes.

#include "torvane/backend/state/launcher_state.hpp"
#include "torvane/base/error_chain.hpp"
#include "torvane/base/result.hpp"
#include "torvane/publisher/publish.hpp"

namespace torvane::backend {

// The pipeline's progress callback: copies the event into the record, if
// there still is one. Any thread.
void apply_publish_event(LauncherState& launcher, const publisher::PublishEvent& event);

// The end of a publish: "done" with its duration, or "failed" with the full
// text of its error, and the message for the user.
void finish_publish(LauncherState& launcher, const Result<double, PublisherError>& outcome);

}  // namespace torvane::backend
