#!/usr/bin/env bash
# Writing and reading the manifest of a 100,000-file build in one run of the
# benchmark, their repetitions interleaved so that both meet the same load.
# Prints both speeds and their ratio (write / read; the aim is at least 2).
# Each speed is the best of its repetitions. Then the memory of reading two
# large manifests through the remote client (manifest_memory.cpp): each
# document's size, the peak growth of resident memory and their ratio (the
# aim: at most 3).
# Usage: bench/manifest/compare.sh [build folder, default build/release]
#   TORVANE_MANIFEST_BENCH_REPS  repetitions of each (default 5)
set -euo pipefail
build=${1:-build/release}
bench=$build/bench/manifest/manifest_bench
memory=$build/bench/manifest/manifest_memory
reps=${TORVANE_MANIFEST_BENCH_REPS:-5}
for program in "$bench" "$memory"; do
  [[ -x $program ]] || { echo "missing $program: build the release preset first" >&2; exit 1; }
done

# The machine may be shared: the load goes with the figures.
echo "== $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
  --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
best = {}
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("run_type") != "iteration": continue
    best[b["name"]] = max(best.get(b["name"], 0), b["bytes_per_second"])
write, read = best["BM_ManifestWrite"], best["BM_ManifestRead"]
print(f"write: {write / 1e6:7.0f} MB/s")
print(f"read:  {read / 1e6:7.0f} MB/s")
print(f"ratio: {write / read:7.2f} (write / read; aim: at least 2)")
'
echo "== memory of reading through the remote client"
"$memory"
