// The main of every Google Benchmark program here: the allocator is set as in
// the launcher's own programs before anything runs, so the figures are the
// ones users get.

#include <benchmark/benchmark.h>

#include "torvane/sys/allocator.hpp"

int main(int argc, char** argv) {
  torvane::sys::configure_allocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
