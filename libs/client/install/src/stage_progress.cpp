/*
 * Keeps the download totals and passes Building reports through a shared gate. Reports arriving
 * while the gate is closed are dropped, but counted bytes still add up, so opening it can report
 * the sum.
 */
#include "stage_progress.hpp"

#include <utility>

namespace torvane::client::detail {

void DownloadCounters::begin(const std::vector<ChunkFetch>& planned, const std::vector<ChunkFetch>& to_fetch,
                             const ProgressSink& sink) {
  std::uint64_t fetched_bytes = 0;
  for (const ChunkFetch& chunk : planned) total_bytes += chunk.zsize;
  for (const ChunkFetch& chunk : to_fetch) fetched_bytes += chunk.zsize;
  total_chunks = planned.size();
  // `to_fetch` must be part of `planned`, or these unsigned subtractions wrap. Planned sizes 10,
  // 20 and 30 with only the 30 to fetch start at 30 of 60 bytes, 2 of 3 chunks.
  done_bytes = total_bytes - fetched_bytes;
  done_chunks = total_chunks - to_fetch.size();
  report(sink);
}

void DownloadCounters::extend(const std::vector<ChunkFetch>& more, const ProgressSink& sink) {
  if (more.empty()) return;
  for (const ChunkFetch& chunk : more) total_bytes += chunk.zsize;
  total_chunks += more.size();
  report(sink);
}

BuildingReports::BuildingReports(ProgressSink sink, std::uint64_t total)
    : sink_(std::move(sink)), gate_(std::make_shared<std::atomic<bool>>(false)), total_(total) {}

ProgressSink BuildingReports::gated() const {
  // Holds its own share of the gate, so the returned sink may outlive this object.
  return ProgressSink([sink = sink_, gate = gate_](const InstallProgress& report) {
    if (gate->load(std::memory_order_acquire)) sink(report);
  });
}

void BuildingReports::close() { gate_->store(false, std::memory_order_release); }

void BuildingReports::open() {
  gate_->store(true, std::memory_order_release);
  const std::uint64_t done = done_->load();
  if (done > 0) sink_(Building{done, total_});
}

void BuildingReports::count(std::uint64_t bytes) const {
  // `fetch_add` returns the earlier value: 50 added to 100 reports 150.
  const std::uint64_t done = done_->fetch_add(bytes) + bytes;
  if (gate_->load(std::memory_order_acquire)) sink_(Building{done, total_});
}

}  // namespace torvane::client::detail
