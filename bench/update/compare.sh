#!/usr/bin/env bash
# Verifying a 100 MiB launcher release already in memory (the prehashed
# minisign form releases are signed in), next to `minisign -V` on the same
# file in the same run. minisign reads it from the page cache: the benchmark
# writes the files just before. Prints both times and their ratio
# (minisign / ours; the aim is at least 1).
# Usage: bench/update/compare.sh [build folder, default build/release]
set -euo pipefail
build=${1:-build/release}
bench=$build/bench/update/update_bench
work=$(mktemp -d "${TMPDIR:-/tmp}/torvane-update-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

TORVANE_UPDATE_BENCH_DIR=$work "$bench" --benchmark_filter='BM_VerifyRelease/' --benchmark_format=json >"$work/bench.json"
ours=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["benchmarks"][0]["real_time"] / 1000)' \
  "$work/bench.json")

best=
for _ in 1 2 3 4 5; do
  start=$(date +%s.%N)
  minisign -V -q -m "$work/release" -p "$work/release.pub" -x "$work/release.minisig"
  end=$(date +%s.%N)
  took=$(echo "$end - $start" | bc -l)
  if [[ -z $best ]] || (($(echo "$took < $best" | bc -l))); then best=$took; fi
done
printf 'verification:  %.0f ms\nminisign -V:   %.0f ms\nratio:         %.2f\n' \
  "$(echo "$ours * 1000" | bc -l)" "$(echo "$best * 1000" | bc -l)" "$(echo "$best / $ours" | bc -l)"
