#include "event_streams.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace torvane::shell::test {

struct EventStreams::Stream {
  std::string pending;
};

std::string sse_message(std::string_view event, std::string_view data) {
  std::string message = fmt::format("event: {}\n", event);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = data.find('\n', start);
    message += fmt::format("data: {}\n", data.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  message += '\n';
  return message;
}

Result<void, std::string> EventStreams::emit(std::string_view event, std::string_view payload_json) {
  const std::string message = sse_message(event, payload_json);
  {
    std::lock_guard lock(mutex_);
    for (const auto& stream : streams_) stream->pending += message;
  }
  arrived_.notify_all();
  return {};
}

std::shared_ptr<EventStreams::Stream> EventStreams::open() {
  auto stream = std::make_shared<Stream>();
  std::lock_guard lock(mutex_);
  streams_.push_back(stream);
  return stream;
}

void EventStreams::close(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(mutex_);
  std::erase(streams_, stream);
}

std::string EventStreams::take(const std::shared_ptr<Stream>& stream, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, wait, [&] { return !stream->pending.empty(); });
  return std::exchange(stream->pending, {});
}

}  // namespace torvane::shell::test
