#pragma once
// The engine's events as server-sent event streams: every open stream gets
// each event from the moment it opens, as one SSE message named after the
// event with the payload's JSON as its data.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "torvane/backend/state/shell.hpp"

namespace torvane::shell::test {

class EventStreams final : public backend::EventSink {
 public:
  struct Stream;

  Result<void, std::string> emit(std::string_view event, std::string_view payload_json) override;

  std::shared_ptr<Stream> open();
  void close(const std::shared_ptr<Stream>& stream);
  // The messages waiting for `stream`, after at most `wait` for the first.
  std::string take(const std::shared_ptr<Stream>& stream, std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::shared_ptr<Stream>> streams_;
};

// One SSE message; the data's line breaks start further data lines.
std::string sse_message(std::string_view event, std::string_view data);

}  // namespace torvane::shell::test
