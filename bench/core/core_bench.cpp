// Speed of the content model's hot paths, in bytes per second.
//
// TORVANE_BENCH_FRAMES_OUT=<file> makes the decompression benchmark also write
// its frames there, one after another, so compare.sh can time `zstd -d` on
// the very same frames.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "torvane/core/compress.hpp"
#include "torvane/core/fastcdc.hpp"
#include "torvane/core/hash.hpp"

namespace torvane::core {
namespace {

constexpr std::size_t kMiB = 1'048'576;

std::vector<std::uint8_t> random_bytes(std::size_t length, std::uint64_t seed) {
  std::vector<std::uint8_t> bytes(length + 8);
  for (std::size_t at = 0; at < length; at += 8) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    std::memcpy(bytes.data() + at, &seed, 8);
  }
  bytes.resize(length);
  return bytes;
}

// The cut search alone with the publisher's sizes, on one core.
void BM_CutSearch(benchmark::State& state) {
  const auto data = random_bytes(64 * kMiB, 42);
  const FastCdc cdc(PUBLISH_CHUNK_SIZES);
  for (auto _ : state) {
    std::span<const std::uint8_t> rest(data);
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
  const auto data = random_bytes(32 * kMiB, 7);
  const std::span<const std::uint8_t> all(data);
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += kMiB) benchmark::DoNotOptimize(blake3_hex(all.subspan(at, kMiB)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Blake3Hex1MiB)->Unit(benchmark::kMillisecond);

// Compressible data: the machine's own shared libraries, up to 32 MiB.
std::vector<std::uint8_t> shared_library_bytes(std::size_t wanted) {
  std::vector<std::uint8_t> bytes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/x86_64-linux-gnu", ec)) {
    if (bytes.size() >= wanted) break;
    const std::string name = entry.path().filename().string();
    if (name.find(".so") == std::string::npos || !entry.is_regular_file(ec)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bytes.resize(std::min(bytes.size(), wanted) / kMiB * kMiB);
  return bytes;
}

struct Frame {
  std::vector<std::uint8_t> bytes;
  std::uint32_t size;
  std::string hash;
};

void BM_DecompressChunk(benchmark::State& state) {
  const auto data = shared_library_bytes(32 * kMiB);
  if (data.empty()) {
    state.SkipWithError("no shared libraries found");
    return;
  }
  std::vector<Frame> frames;
  std::size_t compressed = 0;
  for (std::size_t at = 0; at < data.size(); at += kMiB) {
    const auto chunk = std::span<const std::uint8_t>(data).subspan(at, kMiB);
    frames.push_back({compress_bytes(chunk, 12), static_cast<std::uint32_t>(kMiB), blake3_hex(chunk)});
    compressed += frames.back().bytes.size();
  }
  if (const char* out = std::getenv("TORVANE_BENCH_FRAMES_OUT")) {
    std::ofstream file(out, std::ios::binary);
    for (const Frame& f : frames) file.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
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

}  // namespace
}  // namespace torvane::core

BENCHMARK_MAIN();
