// Writing settings.json durably (the sibling flushed, renamed over the file,
// the folder flushed), with 4 libraries, 20 launch commands and 100 hidden
// games: the time the command set_hidden holds the engine lock for its write.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "torvane/backend/account/settings_file.hpp"
#include "torvane/backend/account/settings_rules.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace {

using namespace torvane;
using namespace torvane::backend;

Settings sample_settings() {
  Settings settings = default_settings();
  for (int i = 0; i < 4; ++i) settings.libraries.push_back(fmt::format("/home/player/Games/Library {}", i));
  for (int i = 0; i < 20; ++i) settings.launch_commands[fmt::format("game-{:03}", i)] = "gamemoderun %command%";
  for (int i = 0; i < 100; ++i) settings.hidden.insert(fmt::format("game-{:03}", i));
  return settings;
}

void BM_WriteSettingsFile(benchmark::State& state) {
  const testkit::TempFolder folder;
  const auto path = folder / "settings.json";
  const Settings settings = sample_settings();
  for (auto _ : state) {
    auto written = write_settings_file(path, settings);
    if (!written) state.SkipWithError(written.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(settings_file_json(settings).size()));
}
BENCHMARK(BM_WriteSettingsFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
