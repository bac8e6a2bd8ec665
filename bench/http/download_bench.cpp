// 1,000 downloads of 1 MiB each from a loopback server, 16 in flight on one
// client, the way the install job fetches chunks. Reports MB/s and the CPU
// seconds per GB spent by the client's thread and by the whole process
// (which includes the in-process server).
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>

#include "torvane/http/client.hpp"

namespace {

using torvane::http::Client;
using torvane::http::Request;

constexpr std::size_t BLOB = 1 << 20;
constexpr int DOWNLOADS = 1000;
constexpr int IN_FLIGHT = 16;

// Counts the calling thread alone, so it measures the client only when called on the thread that
// runs the io_context.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// User plus system time summed over the process's threads, so the server's pool is included.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class BlobServer {
 public:
  BlobServer() : blob_(BLOB, 'c') {
    // httplib keeps a pool thread on a connection while it stays alive, so the pool must exceed
    // the 16 concurrent downloads or some would queue.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // High enough that the server doesn't close connections partway: one benchmark makes only 3 ×
    // 1000 requests.
    server_.set_keep_alive_max_count(1'000'000);
    server_.Get("/blob", [this](const httplib::Request&, httplib::Response& response) {
      // Serves slices straight from blob_, so no 1 MiB response body is built per request.
      response.set_content_provider(blob_.size(), "application/octet-stream",
                                    [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      sink.write(blob_.data() + offset, length);
                                      return true;
                                    });
    });
    // Binding here, before the thread starts, means url() has the real port once the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // Waits for the listening loop first: a stop() before it runs would have no effect, and join()
  // would then hang. This matters when the benchmark returns early.
  ~BlobServer() {
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/blob"; }

 private:
  std::string blob_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

enum class Into { Memory, Sink };

// Takes url by value because the coroutine outlives the caller's temporary; the referenced objects
// must live until io.run() returns.
asio::awaitable<void> worker(const Client& client, std::string url, Into into, std::atomic<int>& next,
                             std::atomic<int>& failed) {
  // Each fetch_add claims one download, 0 to 999; every worker's last claim falls past the end and
  // stops it.
  while (next.fetch_add(1) < DOWNLOADS) {
    std::size_t streamed = 0;
    auto request = Request::get(url).body_limit(BLOB);
    if (into == Into::Sink) {
      request.sink([&](std::string_view piece) -> torvane::Result<void, std::string> {
        streamed += piece.size();
        return {};
      });
    }
    auto answer = co_await client.send(std::move(request));
    // One sum checks both modes: in Memory streamed stays 0, in Sink the pieces are counted there.
    if (!answer || answer->body().size() + streamed != BLOB) failed.fetch_add(1);
  }
}

void BM_Download1MiB(benchmark::State& state) {
  auto into = static_cast<Into>(state.range(0));
  BlobServer server;
  asio::io_context io;
  auto client = Client::create(io.get_executor());
  if (!client) {
    state.SkipWithError("no client");
    return;
  }
  double client_cpu = 0;
  double process_cpu = 0;
  std::atomic<int> failed{0};
  for (auto _ : state) {
    std::atomic<int> next{0};
    double thread_start = thread_cpu_seconds();
    double process_start = process_cpu_seconds();
    for (int i = 0; i < IN_FLIGHT; ++i) {
      asio::co_spawn(io, worker(*client, server.url(), into, next, failed), [](std::exception_ptr) {});
    }
    // run() leaves the context stopped when work runs out; without this the next iteration's run()
    // would return at once.
    io.restart();
    io.run();  // this thread is the client's only thread
    client_cpu += thread_cpu_seconds() - thread_start;
    process_cpu += process_cpu_seconds() - process_start;
  }
  if (failed > 0) state.SkipWithError("downloads failed");
  // Three iterations give 3 × 1000 × 1,048,576 = 3,145,728,000 bytes, so the counters below divide
  // by about 3.146.
  double bytes = static_cast<double>(state.iterations()) * DOWNLOADS * BLOB;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["client_cpu_s_per_GB"] = client_cpu / (bytes / 1e9);
  state.counters["process_cpu_s_per_GB"] = process_cpu / (bytes / 1e9);
}
// Arg 0: each body received whole into memory; arg 1: streamed to a sink that only counts.
BENCHMARK(BM_Download1MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

