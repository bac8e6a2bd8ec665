#!/usr/bin/env bash
# Rebuilding a 1 GiB game of 64 files from cached chunks, next to `cp` of the
# same bytes followed by `sync`, on the same disk in the same run. Prints both
# speeds and their ratio (rebuild / copy; the aim is at least 0.7).
# Usage: bench/install/compare.sh [build folder, default build/release]
set -euo pipefail
build=${1:-build/release}
bench=$build/bench/install/install_bench
work=$(mktemp -d "${TMPDIR:-/tmp}/torvane-install-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

TORVANE_INSTALL_BENCH_DIR=$work TORVANE_INSTALL_BENCH_KEEP=1 "$bench" \
  --benchmark_filter=BM_RebuildFromCache --benchmark_format=json >"$work/rebuild.json"
rebuild=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["benchmarks"][0]["bytes_per_second"])' \
  "$work/rebuild.json")

# The same 1 GiB: the rebuilt files, copied as a whole folder.
src=$work/rebuild/staging
bytes=$(du -sb "$src" | cut -f1)
best=
for _ in 1 2 3; do
  rm -rf "$work/copy"; sync
  start=$(date +%s.%N); cp -r "$src" "$work/copy"; sync; end=$(date +%s.%N)
  took=$(echo "$end - $start" | bc -l)
  if [[ -z $best ]] || (($(echo "$took < $best" | bc -l))); then best=$took; fi
done
copy=$(echo "$bytes / $best" | bc -l)
printf 'rebuild from cache: %.0f MB/s\ncp + sync:          %.0f MB/s\nratio:              %.2f\n' \
  "$(echo "$rebuild / 1000000" | bc -l)" "$(echo "$copy / 1000000" | bc -l)" "$(echo "$rebuild / $copy" | bc -l)"
