#include "torvane/catalogue_server/request_log.hpp"

#include <strings.h>

namespace torvane::catalogue_server {

const std::string* LoggedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0) return &value;
  }
  return nullptr;
}

void RequestLog::record(LoggedRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

std::vector<LoggedRequest> RequestLog::all() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void RequestLog::enter() {
  int now = in_flight_.fetch_add(1) + 1;
  int peak = peak_.load();
  while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
  }
}

void RequestLog::leave() { in_flight_.fetch_sub(1); }

}  // namespace torvane::catalogue_server
