// The refresh passes of a launcher that sees 500 games of 2 channels each on
// the local catalogue server over loopback: a forced first pass (the game
// list, a fresh pointer per game and the manifest of each new version for
// its download estimate) and an unforced second one (cached pointers only).
// Prints, for each pass, its wall time, the requests the server answered
// and the launcher process's peak resident memory during the pass
// (targets: 0.5 s and 0.2 s). The server runs in a process of its own, so
// its memory is not in the figure; the passes use the real clock.
//
// Usage: catalogue_refresh_bench [server program] [runs, default 5]
//   The figures are the best of the runs, each with a fresh launcher.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "idle_launcher.hpp"
#include "torvane/backend/catalogue/refresh.hpp"
#include "torvane/catalogue_server/catalogue.hpp"
#include "torvane/catalogue_server/publish.hpp"
#include "torvane/runtime/clock.hpp"
#include "torvane/runtime/runtime.hpp"
#include "torvane/runtime/spawn.hpp"
#include "torvane/sys/allocator.hpp"
#include "torvane/testkit/temp_folder.hpp"

extern char** environ;

namespace {

using namespace torvane;
using namespace torvane::backend;
namespace server = torvane::catalogue_server;

constexpr int GAMES = 500;
constexpr const char* CHANNELS[] = {"stable", "beta"};

[[noreturn]] void die(const std::string& text) {
  fmt::print(stderr, "catalogue_refresh_bench: {}\n", text);
  std::exit(1);
}

// 500 public games, each with a small build on both channels.
void fill_catalogue(const std::filesystem::path& data, const std::filesystem::path& sources) {
  auto opened = server::Catalogue::open(data);
  if (!opened) die(opened.error());
  server::Catalogue& catalogue = **opened;
  for (int i = 0; i < GAMES; ++i) {
    server::Game game{fmt::format("game-{:03}", i), fmt::format("Game {}", GAMES - i), "public", {}};
    for (const char* channel : CHANNELS) game.channels[channel] = server::Channel{channel, "public", false, false, ""};
    if (auto added = catalogue.add_game(game); !added) die(added.error());
    for (const char* channel : CHANNELS) {
      server::PublishSpec spec;
      spec.folder = sources / game.slug / channel;
      spec.game = game.slug;
      spec.version = fmt::format("1.{}.{}", i, channel);
      spec.channel = channel;
      const server::FileMap files{{"bin/game", fmt::format("{} {} {}", game.slug, channel, std::string(4000, 'x'))},
                                  {"data/readme.txt", "read me"}};
      if (auto published = server::publish_files(catalogue, spec, files); !published) die(published.error());
    }
  }
}

struct ServerProcess {
  pid_t pid = 0;
  std::filesystem::path log;
  std::string base_url;

  // Every request line the server printed so far.
  std::size_t requests() const {
    std::ifstream in(log);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) count += line.starts_with("GET ") || line.starts_with("POST ");
    return count;
  }

  ~ServerProcess() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

void start_server(ServerProcess& process, const std::string& program, const std::filesystem::path& data,
                  const std::filesystem::path& log) {
  process.log = log;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args{program, "serve", "--data", data.string(), "--log"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&process.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) die(fmt::format("cannot start {}", program));
  const std::string marker = "Catalogue server at ";
  for (int tries = 0; tries < 10'000 && process.base_url.empty(); ++tries) {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(marker)) process.base_url = line.substr(marker.size());
    }
    if (process.base_url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (process.base_url.empty()) die("the server did not say where it listens");
}

std::uint64_t status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::strtoull(line.c_str() + key.size(), nullptr, 10);
  }
  return 0;
}

// Lets VmHWM start again from what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct PassFigures {
  double seconds = 1e9;
  std::size_t requests = 0;
  std::uint64_t peak_kib = 0;
};

PassFigures measure_pass(runtime::Runtime& runtime, const std::shared_ptr<LauncherState>& launcher,
                         const ServerProcess& server, bool forced) {
  const std::size_t before = server.requests();
  reset_peak();
  const auto start = std::chrono::steady_clock::now();
  runtime::block_on(runtime.io_executor(), run_refresh(launcher, forced));
  const auto end = std::chrono::steady_clock::now();
  PassFigures figures;
  figures.seconds = std::chrono::duration<double>(end - start).count();
  figures.peak_kib = status_kib("VmHWM:");
  figures.requests = server.requests() - before;
  return figures;
}

std::shared_ptr<LauncherState> make_launcher(runtime::Runtime& runtime, const std::string& api) {
  LauncherSetup setup = bench::idle_setup(runtime.io_executor(), runtime.blocking_executor(),
                                         std::make_shared<runtime::SteadyClock>());
  setup.settings.api_url = api;
  setup.settings.check_interval_secs = 60;
  setup.remote = client::build_remote_client(runtime.io_executor(), api);
  return LauncherState::create(std::move(setup));
}

}  // namespace

int main(int argc, char** argv) {
  torvane::sys::configure_allocator();
  const std::string program = argc > 1 ? argv[1] : TORVANE_CATALOGUE_SERVER;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  testkit::TempFolder work;
  fmt::print("Publishing {} games with {} channels each...\n", GAMES, std::size(CHANNELS));
  std::fflush(stdout);
  fill_catalogue(work / "server", work / "sources");

  ServerProcess server_process;
  start_server(server_process, program, work / "server", work / "server.log");
  runtime::Runtime runtime;
  runtime.start();

  PassFigures forced, unforced;
  std::size_t games = 0, estimates = 0;
  for (int run = 0; run < runs; ++run) {
    auto launcher = make_launcher(runtime, server_process.base_url);
    const PassFigures first = measure_pass(runtime, launcher, server_process, true);
    const PassFigures second = measure_pass(runtime, launcher, server_process, false);
    if (first.seconds < forced.seconds) forced = first;
    if (second.seconds < unforced.seconds) unforced = second;
    launcher->with_engine([&](EngineState& engine) {
      games = engine.games.size();
      estimates = static_cast<std::size_t>(std::count_if(engine.games.begin(), engine.games.end(),
                                                         [](const GameEntry& game) { return game.download_estimate; }));
    });
  }
  runtime.stop();
  runtime.join();

  fmt::print("{} games listed, {} estimates; best of {} runs\n", games, estimates, runs);
  fmt::print("{:<32} {:>9} {:>9} {:>14}\n", "pass", "seconds", "requests", "peak RSS (MB)");
  fmt::print("{:<32} {:>9.3f} {:>9} {:>14.1f}   (target 0.5 s)\n", "forced (list, pointers, manifests)",
             forced.seconds, forced.requests, static_cast<double>(forced.peak_kib) / 1024);
  fmt::print("{:<32} {:>9.3f} {:>9} {:>14.1f}   (target 0.2 s)\n", "unforced (cached pointers)", unforced.seconds,
             unforced.requests, static_cast<double>(unforced.peak_kib) / 1024);
  return 0;
}
