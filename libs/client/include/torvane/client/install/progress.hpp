#pragma once
// Progress reports of an install job, and the shared callback that carries
// them to the launcher engine. The sink is called from the job's task, from
// blocking-pool jobs and from data-parallel workers at once, so its body must
// be thread-safe; reports may arrive out of order.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

namespace torvane::client {

struct Downloading {
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t done_chunks = 0;
  std::uint64_t total_chunks = 0;
  friend bool operator==(const Downloading&, const Downloading&) = default;
};

struct Building {
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  friend bool operator==(const Building&, const Building&) = default;
};

struct Verifying {
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  friend bool operator==(const Verifying&, const Verifying&) = default;
};

using InstallProgress = std::variant<Downloading, Building, Verifying>;

// A shared handle: copies call the same body. A default sink drops every report.
class ProgressSink {
 public:
  using Body = std::function<void(const InstallProgress&)>;

  ProgressSink() = default;
  explicit ProgressSink(Body body) : body_(std::make_shared<const Body>(std::move(body))) {}

  void operator()(const InstallProgress& report) const {
    if (body_ && *body_) (*body_)(report);
  }

 private:
  std::shared_ptr<const Body> body_;
};

}  // namespace torvane::client
