#include "torvane/backend/studio/publish_status.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

namespace torvane::backend {
namespace {

void apply(PublishProgress& record, const publisher::PublishEvent& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, publisher::Scanning>) {
          record.phase = publish_phase::SCANNING;
        } else if constexpr (std::is_same_v<E, publisher::Counted>) {
          record.files = e.files;
          record.bytes = e.bytes;
          record.unique_chunks = e.unique_chunks;
          record.to_upload = e.to_upload;
        } else if constexpr (std::is_same_v<E, publisher::Uploading>) {
          record.phase = publish_phase::UPLOADING;
          record.uploaded = e.uploaded;
          record.uploaded_bytes = e.uploaded_bytes;
        } else {
          record.phase = publish_phase::COMMITTING;
        }
      },
      event);
}

}  // namespace

void apply_publish_event(LauncherState& launcher, const publisher::PublishEvent& event) {
  launcher.with_engine([&](EngineState& engine) {
    if (engine.publish) apply(*engine.publish, event);
  });
  launcher.notify_changed();
}

void finish_publish(LauncherState& launcher, const Result<double, PublisherError>& outcome) {
  launcher.with_engine([&](EngineState& engine) {
    if (!engine.publish) return;
    PublishProgress& record = *engine.publish;
    std::string message;
    if (outcome) {
      record.phase = publish_phase::DONE;
      record.seconds = *outcome;
      message = record.channel.empty() ? fmt::format("Uploaded {} {}.", record.game, record.version)
                                       : fmt::format("Published {} {} to {}.", record.game, record.version, record.channel);
    } else {
      record.phase = publish_phase::FAILED;
      record.error = outcome.error().full();
      message = "Publishing failed.";
    }
    post_message(engine, std::move(message));
  });
  launcher.notify_changed();
}

}  // namespace torvane::backend
