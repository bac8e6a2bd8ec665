// Speed of the content model's hot paths, in bytes per second.
//
// TORVANE_CHUNK_BENCH_DIR=<folder> points the chunking benchmark at existing
// files (compare.sh makes 64 files of 16 MiB there); without it the benchmark
// makes its own in a temporary folder.
// TORVANE_BENCH_FRAMES_OUT=<file> makes the decompression benchmark also write
// its frames there, one after another, so compare.sh can time `zstd -d` on
// the very same frames.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "torvane/base/bytes.hpp"
#include "torvane/core/chunk.hpp"
#include "torvane/core/compress.hpp"
#include "torvane/core/fastcdc.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/runtime/data_parallel.hpp"
#include "torvane/testkit/random_bytes.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::core {
namespace {

constexpr std::size_t MIB = 1'048'576;

// The cut search alone with the publisher's sizes, on one core.
void BM_CutSearch(benchmark::State& state) {
  const auto data = testkit::pseudo_random(64 * MIB, 42);
  const FastCdc cdc(PUBLISH_CHUNK_SIZES);
  for (auto _ : state) {
    std::span<const std::byte> rest(data);
    std::size_t chunks = 0;
    while (!rest.empty()) {
      rest = rest.subspan(cdc.next_cut(rest));
      ++chunks;
    }
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CutSearch)->Unit(benchmark::kMillisecond);

void BM_Blake3Hex1MiB(benchmark::State& state) {
  const auto data = testkit::pseudo_random(32 * MIB, 7);
  const std::span<const std::byte> all(data);
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += MIB) benchmark::DoNotOptimize(blake3_hex(all.subspan(at, MIB)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Blake3Hex1MiB)->Unit(benchmark::kMillisecond);

// Compressible data: the machine's own shared libraries, up to 32 MiB.
std::vector<std::byte> shared_library_bytes(std::size_t wanted) {
  std::vector<std::byte> bytes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/x86_64-linux-gnu", ec)) {
    if (bytes.size() >= wanted) break;
    const std::string name = entry.path().filename().string();
    if (name.find(".so") == std::string::npos || !entry.is_regular_file(ec)) continue;
    const std::string content = testkit::read_file(entry.path());
    const auto more = as_bytes(content);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  bytes.resize(std::min(bytes.size(), wanted) / MIB * MIB);
  return bytes;
}

struct Frame {
  std::vector<std::byte> bytes;
  std::uint32_t size;
  std::string hash;
};

void BM_DecompressChunk(benchmark::State& state) {
  const auto data = shared_library_bytes(32 * MIB);
  if (data.empty()) {
    state.SkipWithError("no shared libraries found");
    return;
  }
  std::vector<Frame> frames;
  std::size_t compressed = 0;
  for (std::size_t at = 0; at < data.size(); at += MIB) {
    const auto chunk = std::span<const std::byte>(data).subspan(at, MIB);
    frames.push_back({compress_bytes(chunk, 12), static_cast<std::uint32_t>(MIB), blake3_hex(chunk)});
    compressed += frames.back().bytes.size();
  }
  if (const char* out = std::getenv("TORVANE_BENCH_FRAMES_OUT")) {
    std::ofstream file(out, std::ios::binary);
    for (const Frame& f : frames) file << as_text(f.bytes);
  }
  for (auto _ : state) {
    for (const Frame& f : frames) {
      auto result = decompress_chunk(f.bytes, f.size, f.hash);
      if (!result) state.SkipWithError(result.error().to_string().c_str());
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(data.size()) / static_cast<double>(compressed);
}
BENCHMARK(BM_DecompressChunk)->Unit(benchmark::kMillisecond);

// The files of the chunking benchmark: 64 of 16 MiB of random bytes.
class ChunkBenchFiles {
 public:
  ChunkBenchFiles() {
    if (const char* dir = std::getenv("TORVANE_CHUNK_BENCH_DIR")) {
      folder_ = dir;
    } else {
      std::string pattern = (std::filesystem::temp_directory_path() / "torvane-bench-XXXXXX").string();
      folder_ = ::mkdtemp(pattern.data());
      owned_ = true;
    }
    for (int i = 0; i < 64; ++i) {
      const auto path = folder_ / ("file-" + std::to_string(i) + ".bin");
      std::error_code ec;
      if (std::filesystem::file_size(path, ec) != 16 * MIB) {
        const auto bytes = testkit::pseudo_random(16 * MIB, static_cast<std::uint64_t>(i) + 1);
        testkit::write_file(path, as_text(bytes));
      }
      paths_.push_back(path);
    }
  }
  ~ChunkBenchFiles() {
    std::error_code ignored;
    if (owned_) std::filesystem::remove_all(folder_, ignored);
  }
  std::vector<ChunkInput> inputs() const {
    std::vector<ChunkInput> list;
    for (const auto& path : paths_) list.push_back({path.filename().string(), path});
    return list;
  }
  std::size_t total_bytes() const { return paths_.size() * 16 * MIB; }

 private:
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> paths_;
  bool owned_ = false;
};

// The whole chunker (map, cut, hash every file and chunk) with the given number
// of workers (0: one per core), entered from a thread outside the pool.
void BM_ChunkFilesParallel(benchmark::State& state) {
  static const ChunkBenchFiles files;
  const int workers = state.range(0) > 0 ? static_cast<int>(state.range(0))
                                         : static_cast<int>(std::thread::hardware_concurrency());
  runtime::DataParallelPool pool(workers);
  for (auto _ : state) {
    std::thread caller([&] {
      auto result = chunk_files_parallel(files.inputs(), PUBLISH_CHUNK_SIZES, &pool);
      if (!result) state.SkipWithError(result.error().full().c_str());
      benchmark::DoNotOptimize(result);
    });
    caller.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.total_bytes()));
  state.counters["workers"] = workers;
}
BENCHMARK(BM_ChunkFilesParallel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace torvane::core

