#!/usr/bin/env bash
# Publishing a 1 GiB build folder of 64 files (half random bytes, half
# log-like text) to the local catalogue server, next to the standard tools on
# the same files in the same run:
#   - our publish (scan, chunk, hash, compress at level 12, upload, commit):
#     bytes per second and peak memory (anonymous memory, without the pages of
#     the files mapped while they are chunked), next to `zstd -12 -T1` of the
#     same files times the cores the publish uses (aims: at least 0.95 of that
#     figure, peak memory under 300 MB); the CPU seconds of both are printed
#     too (the publish's own, without the server's), which a shared machine
#     disturbs less than wall time;
#   - republishing the same folder as a new version with warm caches and
#     nothing to upload (aim: under 2 s);
#   - `casync make` of the same folder (a chunk store, its own compression).
# The server runs in a child process of the benchmark: its memory is not in
# the figures, its CPU time is (it shares the machine).
#
# Usage: bench/publish/compare.sh [build folder, default build/release]
#   TORVANE_PUBLISH_BENCH_DIR   where the work folder goes (default ${TMPDIR:-/tmp});
#                               needs about 3 times the folder's size free
#   TORVANE_PUBLISH_BENCH_FILE_MIB  size of each of the 64 files (default 16)
#   TORVANE_BENCH_BLOCKING      threads of the publish's blocking pool (default 8, the launcher's)
# casync is optional: when it is missing its comparison is skipped.
set -euo pipefail
build=${1:-build/release}
bench=$build/bench/publish/publish_bench
[[ -x $bench ]] || { echo "missing $bench: build the release preset first" >&2; exit 1; }
file_mib=${TORVANE_PUBLISH_BENCH_FILE_MIB:-16}
# The compressions run on the blocking pool: the launcher's 8 threads, at most one per core.
blocking=${TORVANE_BENCH_BLOCKING:-8}
cores=$(( $(nproc) < blocking ? $(nproc) : blocking ))
work=$(mktemp -d "${TORVANE_PUBLISH_BENCH_DIR:-${TMPDIR:-/tmp}}/torvane-publish-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT

calc() { python3 -c "print($1)"; }
# Runs a command; sets wall_s, cpu_s (user + system, children included).
timed() {
  /usr/bin/time -f '%e %U %S' -o "$work/time.out" "$@" >"$work/out.txt"
  read -r wall_s user_s sys_s <"$work/time.out"
  cpu_s=$(calc "$user_s + $sys_s")
}

echo "== $(nproc) cores ($cores used), load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" make-folder "$work/build" 64 "$file_mib"
bytes=$(find "$work/build/data" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "== folder: 64 files of $file_mib MiB ($bytes bytes) in $work"
cat "$work/build"/data/* >/dev/null  # warm, as for every figure below

timed "$bench" run "$work/build"
grep -v '^RESULT' "$work/out.txt"
result=$(grep '^RESULT' "$work/out.txt")
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" ${result#RESULT}"; }
ours_s=$(field seconds)
anon_kib=$(field anon_kib)
republish_s=$(field republish_seconds)
# The publish's own CPU time: the server's (decompressing, hashing and
# storing every upload) and the republish's are not the publisher's work.
ours_cpu=$(field cpu_seconds)

echo "== zstd -12 -T1 of the same files (one core)"
timed sh -c "zstd -12 -T1 -q -c \"$work\"/build/data/* >/dev/null"
zstd_s=$wall_s
zstd_cpu=$cpu_s

python3 - "$bytes" "$ours_s" "$zstd_s" "$cores" "$ours_cpu" "$zstd_cpu" "$anon_kib" "$republish_s" <<'PY'
import sys
size, ours, zstd, cores, ours_cpu, zstd_cpu, anon_kib, republish = map(float, sys.argv[1:])
ours_bps = size / ours
zstd_bps = size / zstd
print(f"publish:            {ours_bps/1e6:7.1f} MB/s ({ours:.2f} s, {ours_cpu:.1f} CPU s)")
print(f"zstd -12 -T1:       {zstd_bps/1e6:7.1f} MB/s ({zstd:.2f} s, {zstd_cpu:.1f} CPU s)")
print(f"zstd x {int(cores)} cores:    {zstd_bps*cores/1e6:7.1f} MB/s")
print(f"ratio:              {ours_bps/(zstd_bps*cores):7.2f} (aim: at least 0.95)")
print(f"CPU seconds ratio:  {zstd_cpu/ours_cpu:7.2f} (zstd's over ours: the same work per core gives 1)")
print(f"peak memory:        {anon_kib*1024/1e6:7.0f} MB (aim: under 300 MB)")
print(f"republish:          {republish:7.2f} s (aim: under 2 s)")
PY

echo "== load average after the publish and zstd: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== casync make of the same folder"
if command -v casync >/dev/null; then
  timed casync make --store="$work/casync.castr" "$work/casync.caidx" "$work/build"
  printf 'casync make:        %7.1f MB/s (%.2f s, %.1f CPU s)\n' "$(calc "$bytes / $wall_s / 1e6")" "$wall_s" "$cpu_s"
else
  echo "casync is not installed: its comparison is skipped"
fi
