// 256 chunks of 1 MiB fetched with 16 downloads in flight from the local
// catalogue server on loopback, through the remote client (no throttle).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

#include "torvane/base/bytes.hpp"
#include "torvane/catalogue_server/publish.hpp"
#include "torvane/catalogue_server/server.hpp"
#include "torvane/client/remote/content.hpp"
#include "torvane/runtime/runtime.hpp"

namespace {

namespace server = torvane::catalogue_server;
using torvane::client::RemoteClient;

constexpr std::size_t CHUNKS = 256;
constexpr std::size_t CHUNK_SIZE = std::size_t{1} << 20;
// This counts coroutines, not threads; each awaits one chunk at a time.
constexpr int IN_FLIGHT = 16;

struct Setup {
  std::filesystem::path folder;
  torvane::runtime::Runtime runtime{torvane::runtime::RuntimeOptions{4, 2}};
  std::unique_ptr<server::Server> server;
  std::shared_ptr<RemoteClient> client;
  std::vector<std::string> hashes;
  std::uint64_t bytes = 0;

  Setup() {
    // The process id keeps two simultaneous runs out of each other's folder; a leftover under the
    // same name is cleared first.
    folder = std::filesystem::temp_directory_path() / ("torvane-bench-client-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "build");
    {
      // Incompressible bytes, so each chunk's frame is about 1 MiB.
      std::mt19937_64 random(7);
      std::ofstream out(folder / "build" / "data.bin", std::ios::binary);
      std::vector<std::uint64_t> block(CHUNK_SIZE / 8);
      for (std::size_t i = 0; i < CHUNKS; ++i) {
        // The block is refilled each time, so the chunks differ from one another, while the fixed
        // seed repeats the same file in the next run.
        for (auto& word : block) word = random();
        out << torvane::as_text(std::as_bytes(std::span(block)));
      }
    }
    auto catalogue = server::Catalogue::open(folder / "server");
    if (!catalogue) throw std::runtime_error(catalogue.error());
    server::Game game{"bench", "Bench", "public", {}};
    game.channels["stable"] = server::Channel{"stable", "public", false, false, ""};
    if (!(*catalogue)->add_game(game)) throw std::runtime_error("add game");
    server::PublishSpec spec;
    spec.folder = folder / "build";
    spec.game = "bench";
    spec.version = "1";
    // All three sizes are equal, so cuts fall every 1 MiB and the 256 MiB of data.bin become 256
    // chunks.
    spec.sizes = torvane::core::ChunkSizes{static_cast<std::uint32_t>(CHUNK_SIZE), static_cast<std::uint32_t>(CHUNK_SIZE),
                                           static_cast<std::uint32_t>(CHUNK_SIZE)};
    spec.level = 1;
    auto published = server::publish_folder(**catalogue, spec);
    if (!published) throw std::runtime_error(published.error());
    for (const auto& chunk : published->manifest.files.at(0).chunks) {
      hashes.push_back(chunk.hash);
      // The throughput in BM_FetchChunks rests on this sum of zsize, not on CHUNKS * CHUNK_SIZE.
      bytes += chunk.zsize;
    }
    auto started = server::Server::start(*catalogue);
    if (!started) throw std::runtime_error(started.error());
    server = std::move(*started);
    runtime.start();
    client = torvane::client::build_remote_client(runtime.io_executor(), server->base_url());
  }

  // The client goes while the runtime it was built on still runs, and the folder goes last, once
  // the server and the runtime's threads have stopped using it.
  ~Setup() {
    client.reset();
    server->stop();
    runtime.stop();
    runtime.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// One worker of the 16: takes the next chunk until none is left.
asio::awaitable<bool> worker(const RemoteClient& client, const std::vector<std::string>& hashes,
                             std::atomic<std::size_t>& next) {
  bool ok = true;
  // The shared counter gives each index to exactly one worker. With 256 hashes the 16 workers also
  // draw 256 to 271, one each, which ends their loops.
  for (std::size_t i; (i = next.fetch_add(1)) < hashes.size();) {
    auto chunk = co_await torvane::client::fetch_chunk(client, hashes[i], std::nullopt);
    // A failure sticks in the result but doesn't end the loop, so the remaining chunks are still
    // fetched.
    ok = ok && chunk && !chunk->empty();
  }
  co_return ok;
}

void BM_FetchChunks(benchmark::State& state) {
  // Google Benchmark may call this function several times while it settles the iteration count;
  // being static, the publishing and server start happen once.
  static Setup setup;
  for (auto _ : state) {
    // The workers hold a reference to this counter, so an iteration must wait for all of them
    // before it ends.
    std::atomic<std::size_t> next{0};
    std::vector<std::future<bool>> workers;
    for (int i = 0; i < IN_FLIGHT; ++i) {
      workers.push_back(asio::co_spawn(setup.runtime.io_executor(), worker(*setup.client, setup.hashes, next),
                                       asio::use_future));
    }
    for (auto& w : workers) {
      // There is no break here: the other futures still have to be waited for.
      if (!w.get()) state.SkipWithError("a chunk download failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup.bytes));
  state.counters["chunks"] = static_cast<double>(CHUNKS);
}
// The downloads run on the runtime's threads while this one only waits, so its CPU time would say
// little; wall time is measured.
BENCHMARK(BM_FetchChunks)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

