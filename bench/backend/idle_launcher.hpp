#pragma once
// What the launcher benchmarks share: a launcher set-up whose services do
// nothing, and the sample games of a launcher that knows many.

#include <fmt/format.h>

#include <memory>
#include <string>

#include "torvane/backend/state/launcher_state.hpp"

namespace torvane::backend::bench {

class IdleServices final : public EventSink, public Opener {
 public:
  Result<void, std::string> emit(std::string_view, std::string_view) override { return {}; }
  Result<void, std::string> open(std::string_view) override { return {}; }
};

inline asio::awaitable<Result<void, client::ClientError>> no_job(std::shared_ptr<LauncherState>, std::string,
                                                                 JobKind, runtime::CancelFlag) {
  co_return Result<void, client::ClientError>{};
}

inline asio::awaitable<void> no_after_exit(std::shared_ptr<LauncherState>, std::string) { co_return; }

// A set-up on these executors and clock whose events, opener, jobs and
// after-exit tasks do nothing; the caller adds its settings.
inline LauncherSetup idle_setup(asio::any_io_executor io, runtime::BlockingExecutor blocking,
                                std::shared_ptr<runtime::Clock> clock) {
  auto idle = std::make_shared<IdleServices>();
  LauncherSetup setup;
  setup.io = std::move(io);
  setup.blocking = std::move(blocking);
  setup.clock = std::move(clock);
  setup.events = idle;
  setup.opener = idle;
  setup.job_body = no_job;
  setup.after_exit = no_after_exit;
  return setup;
}

inline constexpr const char* SAMPLE_LIBRARY = "/home/player/Games/Torvane Library";

// Game `index` of a busy catalogue: even games are installed, every fiftieth
// is downloading.
inline GameEntry sample_game(int index) {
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
    game.location = Library{SAMPLE_LIBRARY, "0123456789abcdef"};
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

// A launcher in SAMPLE_LIBRARY that knows `count` sample games.
inline std::shared_ptr<LauncherState> sample_launcher(asio::any_io_executor io, runtime::BlockingExecutor blocking,
                                                      std::shared_ptr<runtime::Clock> clock, int count) {
  LauncherSetup setup = idle_setup(std::move(io), std::move(blocking), std::move(clock));
  setup.settings.libraries = {SAMPLE_LIBRARY};
  auto launcher = LauncherState::create(std::move(setup));
  launcher->with_engine([count](EngineState& engine) {
    for (int i = 0; i < count; ++i) engine.games.push_back(sample_game(i));
  });
  return launcher;
}

}  // namespace torvane::backend::bench
