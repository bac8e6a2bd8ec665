#!/usr/bin/env bash
# Verifying a 1 GiB game of 64 files, next to `b3sum --num-threads N` over the
# same files in the same run (N: the machine's cores, as the verification's
# data-parallel pool uses). Both read from the page cache: the benchmark
# writes the files just before. Prints both speeds and their ratio
# (verification / b3sum; the aim is at least 1).
# Usage: bench/verify/compare.sh [build folder, default build/release]
set -euo pipefail
build=${1:-build/release}
bench=$build/bench/verify/verify_bench
work=$(mktemp -d "${TMPDIR:-/tmp}/torvane-verify-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The machine may be shared: the load goes with the figures.
echo "== $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

TORVANE_VERIFY_BENCH_DIR=$work/game "$bench" --benchmark_filter=BM_VerifyGame --benchmark_format=json >"$work/verify.json"
verify=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["benchmarks"][0]["bytes_per_second"])' \
  "$work/verify.json")

threads=$(nproc)
bytes=$(du -sb "$work/game" | cut -f1)
best=
for _ in 1 2 3 4 5; do
  start=$(date +%s.%N); b3sum --num-threads "$threads" "$work"/game/data/* >/dev/null; end=$(date +%s.%N)
  took=$(echo "$end - $start" | bc -l)
  if [[ -z $best ]] || (($(echo "$took < $best" | bc -l))); then best=$took; fi
done
b3sum_speed=$(echo "$bytes / $best" | bc -l)
printf 'verification:        %.0f MB/s\nb3sum (%d threads):   %.0f MB/s\nratio:               %.2f\n' \
  "$(echo "$verify / 1000000" | bc -l)" "$threads" "$(echo "$b3sum_speed / 1000000" | bc -l)" \
  "$(echo "$verify / $b3sum_speed" | bc -l)"
