// Page calls through the dispatcher on a launcher that knows 500 games: the
// snapshot (target: under 2 ms) and quick commands, also ones refused for
// their arguments (target: under 50 us a call). Each call is timed from the
// arguments as the shell hands them over to the answer.

#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <fmt/format.h>

#include <memory>
#include <string>

#include "idle_launcher.hpp"
#include "torvane/backend/commands/dispatcher.hpp"
#include "torvane/json/codec.hpp"
#include "torvane/runtime/testing/test_clock.hpp"

namespace {

using namespace torvane;
using namespace torvane::backend;

// Keeps the size of the last answer, so that none is optimised away.
class CountingAnswer final : public PageAnswer {
 public:
  explicit CountingAnswer(std::size_t& bytes) : bytes_(bytes) {}
  void resolve(std::string json) override { bytes_ = json.size(); }
  void reject(std::string text) override { bytes_ = text.size(); }

 private:
  std::size_t& bytes_;
};

struct Dispatching {
  asio::io_context io;
  asio::thread_pool blocking{1};
  CommandContext context;
  std::size_t bytes = 0;

  Dispatching() {
    auto launcher = bench::sample_launcher(io.get_executor(), blocking.get_executor(),
                                           std::make_shared<runtime::test::TestClock>(), 500);
    context.launcher = std::move(launcher);
    context.io = io.get_executor();
    context.blocking = blocking.get_executor();
  }
  ~Dispatching() { blocking.join(); }

  void call(const std::string& name, const json::Value& arguments) {
    dispatch_command(context, PageCall{name, arguments, std::make_unique<CountingAnswer>(bytes)});
  }
};

void run_calls(benchmark::State& state, const std::string& name, std::string_view arguments) {
  Dispatching fixture;
  const json::Value parsed = *json::parse<json::Value>(arguments);
  for (auto _ : state) {
    fixture.call(name, parsed);
    benchmark::DoNotOptimize(fixture.bytes);
  }
  state.counters["answer_bytes"] = static_cast<double>(fixture.bytes);
}

void BM_GetSnapshot(benchmark::State& state) { run_calls(state, "get_snapshot", "{}"); }
BENCHMARK(BM_GetSnapshot)->Unit(benchmark::kMicrosecond);

void BM_Cancel(benchmark::State& state) { run_calls(state, "cancel", R"({"slug":"game-250"})"); }
BENCHMARK(BM_Cancel)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_SetPlatform(benchmark::State& state) {
  run_calls(state, "set_platform", R"({"slug":"game-251","platform":"linux-x86_64"})");
}
BENCHMARK(BM_SetPlatform)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_ClearPublish(benchmark::State& state) { run_calls(state, "clear_publish", "{}"); }
BENCHMARK(BM_ClearPublish)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_CancelSignIn(benchmark::State& state) { run_calls(state, "cancel_sign_in", "{}"); }
BENCHMARK(BM_CancelSignIn)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_ArgumentErrors(benchmark::State& state) {
  run_calls(state, "set_hidden", R"({"slug":"game-001","hidden":"yes"})");
}
BENCHMARK(BM_ArgumentErrors)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_MissingArgument(benchmark::State& state) { run_calls(state, "install", "{}"); }
BENCHMARK(BM_MissingArgument)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
