// One watcher pass over a running game of 20 processes on a machine that
// runs 1,000 other processes (started here, beside whatever runs already):
// the one /proc scan that serves the live check and the member refresh.
// Target: well under 15 ms a pass (passes come every 500 ms per game).
// "allocs" counts the allocations of one pass. For scale, BM_ReadEveryStat
// only opens and reads every stat file, which is the floor of a pass.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "torvane/sys/allocator.hpp"
#include "torvane/sys/child_process.hpp"
#include "torvane/sys/process_scan.hpp"

extern char** environ;

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

using namespace torvane::sys;

constexpr int OTHER_PROCESSES = 1000;
constexpr int GAME_PROCESSES = 20;

// The machine's other programs: plain sleeping processes.
class OtherProcesses {
 public:
  OtherProcesses() {
    char program[] = "/bin/sleep";
    char seconds[] = "3600";
    char* argv[] = {program, seconds, nullptr};
    for (int i = 0; i < OTHER_PROCESSES; ++i) {
      pid_t pid = 0;
      if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0) pids_.push_back(pid);
    }
  }
  ~OtherProcesses() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  std::size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// A game: a shell leading its session, with 19 processes under it.
class Game {
 public:
  Game() {
    auto started = start_process(
        {{"/bin/sh", "-c", "for i in $(seq 19); do sleep 3600 & done; wait"}, "/", {}});
    if (!started) return;
    child_ = std::move(started->child);
    membership_ = {WatchMode::Job, started->identity.pid, {started->identity}};
    for (int attempt = 0; attempt < 10'000 && membership_.members.size() < GAME_PROCESSES; ++attempt) {
      if (auto pass = scan_processes(ProcessTable::system(), membership_)) membership_ = pass->membership;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~Game() {
    if (membership_.session) ::kill(-static_cast<pid_t>(*membership_.session), SIGKILL);
    while (!child_.reap()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Membership& membership() const { return membership_; }

 private:
  ChildProcess child_;
  Membership membership_;
};

void BM_WatcherPass(benchmark::State& state, const Membership& membership) {
  if (membership.members.size() != GAME_PROCESSES) state.SkipWithError("the game did not start all its processes");
  std::uint64_t allocated = 0;
  for (auto _ : state) {
    std::uint64_t before = allocations.load(std::memory_order_relaxed);
    auto pass = scan_processes(ProcessTable::system(), membership);
    allocated += allocations.load(std::memory_order_relaxed) - before;
    if (!pass || pass->membership.members.size() != GAME_PROCESSES) state.SkipWithError("the pass lost the game");
    benchmark::DoNotOptimize(pass);
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocated), benchmark::Counter::kAvgIterations);
}

void BM_ReadEveryStat(benchmark::State& state) {
  char line[2048];
  for (auto _ : state) {
    DIR* proc = ::opendir("/proc");
    std::size_t read = 0;
    while (const dirent* entry = ::readdir(proc)) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      char path[300];
      std::snprintf(path, sizeof path, "%s/stat", entry->d_name);
      int fd = ::openat(::dirfd(proc), path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      if (::read(fd, line, sizeof line) > 0) ++read;
      ::close(fd);
    }
    ::closedir(proc);
    state.counters["processes"] = static_cast<double>(read);
  }
}

}  // namespace

int main(int argc, char** argv) {
  torvane::sys::configure_allocator();
  benchmark::Initialize(&argc, argv);
  OtherProcesses others;
  Game game;
  benchmark::RegisterBenchmark("BM_WatcherPass/job", BM_WatcherPass, game.membership())
      ->Unit(benchmark::kMillisecond);
  Membership tracking{WatchMode::Tracking, std::nullopt, game.membership().members};
  benchmark::RegisterBenchmark("BM_WatcherPass/tracking", BM_WatcherPass, tracking)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_ReadEveryStat", BM_ReadEveryStat)->Unit(benchmark::kMillisecond);
  std::fprintf(stderr, "%zu other processes started\n", others.count());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
