#pragma once
// A launcher with one installed game "g" whose launch file is the script
// run.sh in its install folder, watched every 5 ms, closing to no display
// unless a test names one, on a wall clock the test sets, and counting the
// applies after exit that its watcher starts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "torvane/backend/play/running_record.hpp"
#include "torvane/backend/testing/game_processes.hpp"
#include "torvane/backend/testing/launcher_fixture.hpp"
#include "torvane/client/install/dirs.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::backend::test {

inline asio::awaitable<void> count_apply(std::shared_ptr<std::atomic<int>> applies) {
  applies->fetch_add(1);
  co_return;
}

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dirs = *client::game_dirs(library, "g");
    std::filesystem::create_directories(dirs.install);
    std::filesystem::create_directories(dirs.state);
    LauncherSetup setup = fixture.setup(settings);
    setup.watch.interval = std::chrono::milliseconds(5);
    setup.watch.close.display = display;
    setup.watch.unix_millis = [this] {
      if (on_clock) std::exchange(on_clock, nullptr)();
      return wall->load();
    };
    if (processes) setup.watch.processes = processes;
    setup.after_exit = [applies = applies](std::shared_ptr<LauncherState>, std::string) {
      return count_apply(applies);
    };
    launcher = fixture.make(std::move(setup));
    launcher->with_engine([&](EngineState& engine) {
      GameEntry game = game_named("g", "G");
      game.location = Library{library, "0123456789abcdef"};
      game.launch = "run.sh";
      engine.games.push_back(std::move(game));
    });
  }

  // The game's launch file.
  void game_script(const std::string& body) { write_script(dirs.install / "run.sh", body); }

  GameEntry entry(std::string_view slug = "g") {
    return launcher->with_engine([&](EngineState& engine) { return *engine.find_game(slug); });
  }
  std::shared_ptr<ProcessWatch> watch() { return entry().watch; }
  bool running() { return watch() != nullptr; }

  template <class Change>
  void change_entry(Change change) {
    launcher->with_engine([&](EngineState& engine) { change(*engine.find_game("g")); });
  }

  std::optional<RunRecord> record() { return read_run_record(dirs.running_json()); }
  bool recorded(std::uint32_t pid) {
    auto now = record();
    if (!now) return false;
    for (const auto& member : now->members) {
      if (member.pid == pid) return true;
    }
    return false;
  }

  // Waits for the watcher to end the run and its thread.
  bool ended() {
    return eventually([&] { return !running() && launcher->watchers.running() == 0; });
  }

  // Set before SetUp by fixtures that need them.
  Settings settings;
  std::string display;  // empty: no display
  std::shared_ptr<const sys::ProcessTable> processes;

  testkit::TempFolder folder;
  const std::filesystem::path library = folder / "library";
  client::GameDirs dirs;
  std::shared_ptr<std::atomic<std::uint64_t>> wall = std::make_shared<std::atomic<std::uint64_t>>(1'000'000);
  // Runs once, the next time the launcher reads the wall clock: for passes a
  // test makes itself, since a watcher thread would read the clock too.
  std::function<void()> on_clock;
  std::shared_ptr<std::atomic<int>> applies = std::make_shared<std::atomic<int>>(0);
  ProcessReaper reaper;
  LauncherFixture fixture;
  std::shared_ptr<LauncherState> launcher;
};

}  // namespace torvane::backend::test
