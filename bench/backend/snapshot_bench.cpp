// Building and writing the snapshot of a launcher that knows 500 games,
// half of them installed and a few of them busy: the work the emitter does
// after every change (target: well under 2 ms).

#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <fmt/format.h>

#include <memory>

#include "torvane/backend/state/snapshot.hpp"
#include "torvane/runtime/test_clock.hpp"

namespace {

using namespace torvane;
using namespace torvane::backend;

class NoEvents final : public EventSink {
 public:
  Result<void, std::string> emit(std::string_view, std::string_view) override { return {}; }
};

class NoOpener final : public Opener {
 public:
  Result<void, std::string> open(std::string_view) override { return {}; }
};

asio::awaitable<Result<void, client::ClientError>> no_job(std::shared_ptr<LauncherState>, std::string, JobKind,
                                                          runtime::CancelFlag) {
  co_return Result<void, client::ClientError>{};
}

asio::awaitable<void> no_after_exit(std::shared_ptr<LauncherState>, std::string) { co_return; }

GameEntry sample_game(int index) {
  GameEntry game;
  game.slug = fmt::format("game-{:03}", index);
  game.name = fmt::format("Game Number {}", index);
  game.visibility = "public";
  game.channels.emplace("stable", client::ChannelInfo{});
  game.channels.emplace("beta", client::ChannelInfo{});
  client::ChannelPointer latest;
  latest.version = "1.2.3";
  latest.total_size = 4'000'000'000;
  latest.platforms.emplace("windows-x86_64", client::PlatformBuild{});
  latest.platforms.emplace("linux-x86_64", client::PlatformBuild{});
  game.latest = latest;
  game.download_estimate = DownloadEstimate{"1.2.3", 123'456'789};
  if (index % 2 == 0) {
    game.location = Library{"/home/player/Games/Torvane Library", "0123456789abcdef"};
    game.installed_version = "1.2.2";
    game.installed_size = 3'900'000'000;
    game.launch = "bin/game.x86_64";
  }
  if (index % 50 == 0) {
    game.job = JobProgress{};
    game.job->phase = phase::DOWNLOADING;
    game.job->done_bytes = 1'000'000;
    game.job->total_bytes = 123'456'789;
    game.job->rate = 12'345'678.9;
  }
  return game;
}

// A launcher state holding the 500 games, with services that do nothing.
struct Launcher500 {
  asio::io_context io;
  asio::thread_pool blocking{1};
  std::shared_ptr<LauncherState> launcher;

  Launcher500() {
    LauncherSetup setup;
    setup.io = io.get_executor();
    setup.blocking = blocking.get_executor();
    setup.clock = std::make_shared<runtime::TestClock>();
    setup.events = std::make_shared<NoEvents>();
    setup.opener = std::make_shared<NoOpener>();
    setup.job_body = no_job;
    setup.after_exit = no_after_exit;
    setup.settings.libraries = {"/home/player/Games/Torvane Library"};
    launcher = LauncherState::create(std::move(setup));
    launcher->with_engine([](EngineState& engine) {
      for (int i = 0; i < 500; ++i) engine.games.push_back(sample_game(i));
    });
  }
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

