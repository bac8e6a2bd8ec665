// Speed of the verification pass over an installed game, in bytes per second.
//
// TORVANE_VERIFY_BENCH_DIR=<folder> puts the game there and keeps it (so
// compare.sh can run b3sum over the same files); without it a temporary
// folder is used and removed. TORVANE_VERIFY_BENCH_FILE_MIB sets the size of
// each of the 64 files (16 by default: a 1 GiB game).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "torvane/base/bytes.hpp"
#include "torvane/client/install/verify.hpp"
#include "torvane/core/hash.hpp"
#include "torvane/testkit/random_bytes.hpp"
#include "torvane/testkit/temp_folder.hpp"

namespace torvane::client {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t MIB = 1'048'576;

// 64 files of random bytes and the manifest that names them.
core::Manifest write_game(const fs::path& install, std::size_t file_mib) {
  core::Manifest manifest{1, "bench", "1", std::nullopt, {}};
  fs::create_directories(install / "data");
  for (std::size_t f = 0; f < 64; ++f) {
    const auto bytes = testkit::pseudo_random(file_mib * MIB, f + 1);
    const std::string path = "data/file" + std::to_string(f);
    testkit::write_file(install / path, as_text(bytes));
    manifest.files.push_back(core::FileEntry{path, bytes.size(), core::blake3_hex(bytes), false, {}});
  }
  return manifest;
}

void BM_VerifyGame(benchmark::State& state) {
  const char* mib_text = std::getenv("TORVANE_VERIFY_BENCH_FILE_MIB");
  const std::size_t file_mib = mib_text ? std::strtoul(mib_text, nullptr, 10) : 16;
  const char* chosen = std::getenv("TORVANE_VERIFY_BENCH_DIR");
  const fs::path install = chosen ? fs::path(chosen) : fs::temp_directory_path() / "torvane-verify-bench";
  fs::remove_all(install);
  const core::Manifest manifest = write_game(install, file_mib);
  std::uint64_t total = 0;
  for (const core::FileEntry& file : manifest.files) total += file.size;

  for (auto _ : state) {
    auto outcome = verify_task(install, manifest, {}, {});
    if (!outcome || !outcome->failed.empty()) {
      state.SkipWithError("verification failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  if (!chosen) fs::remove_all(install);
}
BENCHMARK(BM_VerifyGame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace torvane::client

