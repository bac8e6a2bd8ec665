// Speed of the install engine's disk work, in bytes per second.
//
// TORVANE_INSTALL_BENCH_DIR=<folder> puts the benchmark's library there (so
// compare.sh can time `cp` on the same disk); without it a temporary folder
// is used. TORVANE_INSTALL_BENCH_FILE_MIB sets the size of each of the 64
// files of the rebuild benchmark (16 by default: a 1 GiB game).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "torvane/base/bytes.hpp"
#include "torvane/client/install/rebuild.hpp"
#include "torvane/client/install/staging.hpp"
#include "torvane/core/compress.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/testkit/random_bytes.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::client {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t MIB = 1'048'576;

fs::path bench_folder(const char* name) {
  const char* chosen = std::getenv("TORVANE_INSTALL_BENCH_DIR");
  fs::path folder = (chosen ? fs::path(chosen) : fs::temp_directory_path() / "torvane-install-bench") / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Decompress, verify and store one 1 MiB chunk.
void BM_StoreChunk(benchmark::State& state) {
  const auto bytes = testkit::pseudo_random(MIB, 7);
  const auto compressed = core::compress_bytes(bytes, 3);
  const std::string frame(as_text(compressed));
  const std::string hash = core::blake3_hex(bytes);
  const fs::path cache = bench_folder("store");
  for (auto _ : state) {
    if (!store_chunk_task(frame, hash, static_cast<std::uint32_t>(bytes.size()), cache / hash)) {
      state.SkipWithError("store failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  fs::remove_all(cache);
}
BENCHMARK(BM_StoreChunk)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A game of 64 files rebuilt from 1 MiB chunks in the chunk cache, each file
// flushed to the disk as the install does.
void BM_RebuildFromCache(benchmark::State& state) {
  const char* mib_text = std::getenv("TORVANE_INSTALL_BENCH_FILE_MIB");
  const std::size_t file_mib = mib_text ? std::strtoul(mib_text, nullptr, 10) : 16;
  const fs::path root = bench_folder("rebuild");
  const fs::path cache = root / "chunks";
  fs::create_directories(cache);
  std::vector<core::FileEntry> files;
  std::uint64_t total = 0;
  for (std::size_t f = 0; f < 64; ++f) {
    core::FileEntry entry{"data/file" + std::to_string(f), 0, {}, false, {}};
    core::ContentHasher whole;
    for (std::size_t c = 0; c < file_mib; ++c) {
      const auto bytes = testkit::pseudo_random(MIB, f * 1000 + c + 1);
      const std::string hash = core::blake3_hex(bytes);
      testkit::write_file(cache / hash, as_text(bytes));
      entry.chunks.push_back(core::ChunkRef{hash, entry.size, static_cast<std::uint32_t>(MIB), 0});
      entry.size += MIB;
      whole.update(bytes);
    }
    entry.hash = whole.finish_hex();
    total += entry.size;
    files.push_back(std::move(entry));
  }
  for (auto _ : state) {
    RebuildJob job{root / "install", root / "staging", cache, files, {}, {},
                   std::make_shared<std::atomic<std::uint64_t>>(0), {}, total, {}};
    auto failed = rebuild_task(std::move(job));
    if (!failed || !failed->empty()) {
      state.SkipWithError("rebuild failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  if (!std::getenv("TORVANE_INSTALL_BENCH_KEEP")) fs::remove_all(root);
}
BENCHMARK(BM_RebuildFromCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace torvane::client

