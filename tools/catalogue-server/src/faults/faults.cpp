/*
 * Describes faults and hands them out one at a time from a queue per route. The factories set only
 * the fields their fault needs and leave the rest at their defaults. Scripting and taking can run
 * on different threads, so the queues and the hang flag share one mutex; a thread in hang sleeps
 * until clear or release_hangs sets the flag.
 */
#include "torvane/catalogue_server/faults.hpp"

#include "answers/answers.hpp"

namespace torvane::catalogue_server {

Fault Fault::error(int status, std::string_view error_text) {
  return answer(status, error_body(error_text), "application/json");
}

Fault Fault::answer(int status, std::string body, std::string content_type) {
  Fault fault;
  fault.kind = Kind::Answer;
  fault.status = status;
  fault.body = std::move(body);
  fault.content_type = std::move(content_type);
  return fault;
}

Fault Fault::cut_answer(int status, std::string body, std::size_t keep_bytes, std::string content_type) {
  Fault fault = answer(status, std::move(body), std::move(content_type));
  // answer set Kind::Answer, so the kind has to be replaced after the call.
  fault.kind = Kind::CutAnswer;
  fault.keep_bytes = keep_bytes;
  return fault;
}

Fault Fault::wait(std::chrono::milliseconds delay) {
  Fault fault;
  fault.delay = delay;
  return fault;
}

Fault Fault::cut_body(std::size_t keep_bytes) {
  Fault fault;
  fault.kind = Kind::CutBody;
  fault.keep_bytes = keep_bytes;
  return fault;
}

Fault Fault::bad_magic() {
  Fault fault;
  fault.kind = Kind::BadMagic;
  return fault;
}

Fault Fault::short_frame() {
  Fault fault;
  fault.kind = Kind::ShortFrame;
  return fault;
}

Fault Fault::other_frame() {
  Fault fault;
  fault.kind = Kind::OtherFrame;
  return fault;
}

Fault Fault::paced(std::size_t bytes_per_second) {
  Fault fault;
  fault.kind = Kind::Paced;
  fault.bytes_per_second = bytes_per_second;
  return fault;
}

Fault Fault::hang() {
  Fault fault;
  fault.kind = Kind::Hang;
  return fault;
}

Fault Fault::after(std::chrono::milliseconds wait_first) const {
  Fault fault = *this;
  // Replaces the delay of the copy and doesn't add to it: wait(100ms).after(50ms) has a delay of
  // 50 ms.
  fault.delay = wait_first;
  return fault;
}

void FaultScript::push(Route route, Fault fault, std::size_t times) {
  std::lock_guard lock(mutex_);
  // Arms hangs again after an earlier release, even with times at 0.
  hangs_released_ = false;
  auto& queue = queues_[route];
  for (std::size_t i = 0; i < times; ++i) queue.push_back(fault);
}

std::optional<Fault> FaultScript::take(Route route) {
  std::lock_guard lock(mutex_);
  auto found = queues_.find(route);
  if (found == queues_.end() || found->second.empty()) return std::nullopt;
  Fault fault = std::move(found->second.front());
  found->second.pop_front();
  return fault;
}

void FaultScript::clear() {
  std::lock_guard lock(mutex_);
  queues_.clear();
  hangs_released_ = true;
  released_.notify_all();
}

void FaultScript::hang() {
  std::unique_lock lock(mutex_);
  // Waiting gives up the lock, so others can still push, take and release; once the flag is set
  // this returns at once.
  released_.wait(lock, [&] { return hangs_released_; });
}

void FaultScript::release_hangs() {
  std::lock_guard lock(mutex_);
  hangs_released_ = true;
  released_.notify_all();
}

}  // namespace torvane::catalogue_server
