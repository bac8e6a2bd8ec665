#pragma once
// Every request a server received, and how many it was handling at once.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvane::catalogue_server {

struct LoggedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or none.
  const std::string* header(std::string_view name) const;
};

class RequestLog {
 public:
  void record(LoggedRequest request);
  std::vector<LoggedRequest> all() const;
  void clear();

  // Held while a handler runs; the peak is the most held at any one time.
  void enter();
  void leave();
  int in_flight() const { return in_flight_.load(); }
  int peak() const { return peak_.load(); }
  void reset_peak() { peak_.store(in_flight_.load()); }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedRequest> requests_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_{0};
};

}  // namespace torvane::catalogue_server
