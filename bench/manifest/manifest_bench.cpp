// Reading and writing the manifest of a large build: 100,000 files of three
// chunks each, in bytes of JSON per second. Each run takes fresh memory for
// the 50 MB document and the records; where first touches of pages are dear
// (some virtual machines), running with
// MALLOC_MMAP_THRESHOLD_=4294967296 MALLOC_TRIM_THRESHOLD_=17179869184 keeps
// the freed memory and shows the speed of the reading and writing alone.
// compare.sh beside it prints both speeds and their ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "hex_hash.hpp"
#include "torvane/core/manifest_json.hpp"

namespace {

using torvane::core::ChunkRef;
using torvane::core::FileEntry;
using torvane::core::Manifest;

using torvane::bench::hex_hash;

const Manifest& large_manifest() {
  static const Manifest manifest = [] {
    Manifest m;
    m.game = "starfall-chronicles";
    m.version = "2.14.0-build.8812";
    m.launch = "bin/starfall";
    m.files.reserve(100000);
    for (std::uint64_t f = 0; f < 100000; ++f) {
      FileEntry file;
      char path[64];
      std::snprintf(path, sizeof path, "content/pack_%03u/asset_%06u.bin", static_cast<unsigned>(f / 1000),
                    static_cast<unsigned>(f));
      file.path = path;
      file.hash = hex_hash(f);
      file.executable = f % 500 == 0;
      std::uint64_t offset = 0;
      for (std::uint64_t c = 0; c < 3; ++c) {
        const auto size = static_cast<std::uint32_t>(16384 + (f * 7919 + c * 104729) % 49152);
        file.chunks.push_back({hex_hash(f * 3 + c + 1000000), offset, size, size / 3 * 2});
        offset += size;
      }
      file.size = offset;
      m.files.push_back(std::move(file));
    }
    return m;
  }();
  return manifest;
}

void BM_ManifestWrite(benchmark::State& state) {
  const Manifest& manifest = large_manifest();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = torvane::core::manifest_to_json(manifest);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ManifestWrite)->Unit(benchmark::kMillisecond);

void BM_ManifestRead(benchmark::State& state) {
  const std::string json = torvane::core::manifest_to_json(large_manifest());
  for (auto _ : state) {
    auto manifest = torvane::core::parse_manifest_document(json);
    if (!manifest) state.SkipWithError("the manifest did not read back");
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(json.size() * state.iterations()));
}
BENCHMARK(BM_ManifestRead)->Unit(benchmark::kMillisecond);

}  // namespace

