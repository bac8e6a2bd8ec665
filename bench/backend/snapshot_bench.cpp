// Building and writing the snapshot of a launcher that knows 500 games,
// half of them installed and a few of them busy: the work the emitter does
// after every change (target: well under 2 ms).

#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <memory>

#include "idle_launcher.hpp"
#include "torvane/backend/state/snapshot.hpp"
#include "torvane/runtime/testing/test_clock.hpp"

namespace {

using namespace torvane;
using namespace torvane::backend;

// A launcher state holding the 500 games, with services that do nothing.
struct Launcher500 {
  asio::io_context io;
  asio::thread_pool blocking{1};
  std::shared_ptr<LauncherState> launcher;

  Launcher500()
      : launcher(bench::sample_launcher(io.get_executor(), blocking.get_executor(),
                                        std::make_shared<runtime::test::TestClock>(), 500)) {}
  ~Launcher500() { blocking.join(); }
};

// What the emitter and get_snapshot do: copy under the lock, then write.
void BM_SnapshotOf500Games(benchmark::State& state) {
  Launcher500 fixture;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string json = get_snapshot(*fixture.launcher);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["snapshot_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotOf500Games)->Unit(benchmark::kMicrosecond);

// The part that holds the engine lock.
void BM_BuildSnapshotOf500Games(benchmark::State& state) {
  Launcher500 fixture;
  for (auto _ : state) {
    Snapshot snapshot = build_snapshot(*fixture.launcher);
    benchmark::DoNotOptimize(snapshot.games.data());
  }
}
BENCHMARK(BM_BuildSnapshotOf500Games)->Unit(benchmark::kMicrosecond);

}  // namespace

