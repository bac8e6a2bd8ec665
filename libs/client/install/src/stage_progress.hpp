#pragma once
// What a stage reports while it runs: the download counts, and the building
// reports held back until the downloads of a pass are done.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "torvane/client/install/rebuild.hpp"
#include "torvane/client/install/staging.hpp"

namespace torvane::client::detail {

struct DownloadCounters {
  std::atomic<std::uint64_t> done_bytes{0};
  std::atomic<std::uint64_t> done_chunks{0};
  std::uint64_t total_bytes = 0;
  std::uint64_t total_chunks = 0;

  void report(const ProgressSink& sink) const {
    sink(Downloading{done_bytes.load(), total_bytes, done_chunks.load(), total_chunks});
  }
  // The first report: every planned chunk counts, and the ones already at
  // hand are done.
  void begin(const std::vector<ChunkFetch>& planned, const std::vector<ChunkFetch>& to_fetch,
             const ProgressSink& sink);
  // A later batch of downloads is reported like the first: its chunks join
  // the totals, and the counts go on from where they stood.
  void extend(const std::vector<ChunkFetch>& more, const ProgressSink& sink);
};

// Files are built while downloads go on, but the page shows the downloads
// first and the building after: Building reports wait until the downloads
// of a pass are done, and then the count so far is reported at once.
class BuildingReports {
 public:
  BuildingReports(ProgressSink sink, std::uint64_t total);

  // The sink the builds report through.
  ProgressSink gated() const;
  void close();
  void open();
  const BuildCounter& counter() const { return done_; }
  std::uint64_t total() const { return total_; }
  // Adds built bytes and reports them through the gate.
  void count(std::uint64_t bytes) const;

 private:
  ProgressSink sink_;
  std::shared_ptr<std::atomic<bool>> gate_;
  BuildCounter done_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t total_;
};

}  // namespace torvane::client::detail
