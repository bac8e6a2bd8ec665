#!/usr/bin/env bash
# Runs the content model's whole-job benchmarks next to the standard tools on
# the same data in the same run, and prints the ratios:
#   - chunking 64 files of 16 MiB: speed-up from one worker to all, next to
#     the speed-up of `b3sum --num-threads` over the same files;
#   - verified decompression of level-12 1 MiB chunks next to `zstd -d` on
#     the same frames.
# Usage: bench/core/compare.sh [build folder, default build/release]
set -euo pipefail
build=${1:-build/release}
bench=$build/bench/core/core_bench
work=$(mktemp -d "${TMPDIR:-/tmp}/torvane-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

bytes_per_second() {  # benchmark JSON on stdin, name prefix: bytes/s
  python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    if b["name"].startswith(sys.argv[1]): print(b["bytes_per_second"]); break
' "$1"
}

best_seconds() {  # best wall time of three runs of the command
  local best=
  for _ in 1 2 3; do
    local start end took
    start=$(date +%s.%N); "$@" >/dev/null; end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [[ -z $best ]] || (($(echo "$took < $best" | bc -l))); then best=$took; fi
  done
  echo "$best"
}

echo "== chunking: 64 files of 16 MiB, $cores cores"
mkdir -p "$work/files"
TORVANE_CHUNK_BENCH_DIR=$work/files "$bench" --benchmark_filter='BM_ChunkFilesParallel' \
  --benchmark_format=json >"$work/chunk.json"
one=$(bytes_per_second 'BM_ChunkFilesParallel/1/' <"$work/chunk.json")
all=$(bytes_per_second 'BM_ChunkFilesParallel/0/' <"$work/chunk.json")
total=$((64 * 16 * 1048576))
files=("$work"/files/*.bin)
b3_one=$(best_seconds b3sum --num-threads 1 "${files[@]}")
b3_all=$(best_seconds b3sum --num-threads "$cores" "${files[@]}")
python3 - "$one" "$all" "$total" "$b3_one" "$b3_all" <<'PY'
import sys
one, all_, total, b1, ba = map(float, sys.argv[1:])
ours = all_ / one
theirs = b1 / ba
print(f"chunk_files_parallel: 1 worker {one/1e9:.2f} GB/s, all {all_/1e9:.2f} GB/s, speed-up {ours:.2f}")
print(f"b3sum --num-threads:  1 thread {total/b1/1e9:.2f} GB/s, all {total/ba/1e9:.2f} GB/s, speed-up {theirs:.2f}")
print(f"speed-up ratio (ours / b3sum): {ours/theirs:.2f}")
PY

echo "== verified decompression of level-12 1 MiB chunks (shared libraries)"
TORVANE_BENCH_FRAMES_OUT=$work/frames.zst "$bench" --benchmark_filter='BM_DecompressChunk' \
  --benchmark_format=json >"$work/decompress.json"
ours=$(bytes_per_second 'BM_DecompressChunk' <"$work/decompress.json")
# Repeat the frames so zstd's start-up is a small part of its time.
for _ in $(seq 10); do cat "$work/frames.zst"; done >"$work/frames10.zst"
out_bytes=$(zstd -q -d -c "$work/frames10.zst" | wc -c)
zstd_s=$(best_seconds zstd -q -d -c "$work/frames10.zst")
python3 - "$ours" "$out_bytes" "$zstd_s" <<'PY'
import sys
ours, out, secs = map(float, sys.argv[1:])
theirs = out / secs
print(f"decompress_chunk (with size and hash checks): {ours/1e9:.2f} GB/s")
print(f"zstd -d on the same frames:                   {theirs/1e9:.2f} GB/s")
print(f"ratio (ours / zstd -d): {ours/theirs:.2f}")
PY
