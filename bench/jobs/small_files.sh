#!/usr/bin/env bash
# The whole install of a game made like a real game's data folder, next to
# `cp -r` + `sync` of the same folder on the same disk, in the same run:
# about 5,000 files in nested folders (publish_bench make-mixed: most under
# 64 KiB with the median near 9 KiB, a few hundred of 64 KiB to 4 MiB, a few
# tens of 4 to 12 MiB; half random bytes, half text; seeded), so most files
# are one chunk each. torvane-job downloads, stores, rebuilds, verifies and
# applies it from the catalogue server on loopback, a process of its own
# (its memory and CPU time are not the job's; its CPU time is printed beside).
# Every run of ours is a first install into a library removed just before,
# taken in turns with the copy so that a load that comes and goes weighs on
# both; both sides read from the page cache and end on the disk.
# Aims: at least 1.0 of the copy's speed, peak memory under 150 MB.
#
# Usage: bench/jobs/small_files.sh [build folder, default build/release]
#   TORVANE_JOBS_BENCH_DIR, TORVANE_JOBS_BENCH_RUNS: as for compare.sh
set -euo pipefail
build=${1:-build/release}
source "$(dirname "$0")/common.sh"
make_bin=$build/bench/publish/publish_bench
bench_programs "$make_bin"
runs=${TORVANE_JOBS_BENCH_RUNS:-3}
slug=bench-small-files

work=$(mktemp -d "${TORVANE_JOBS_BENCH_DIR:-${TMPDIR:-/tmp}}/torvane-jobs-small-files-XXXXXX")
trap bench_cleanup EXIT

print_load
"$make_bin" make-mixed "$work/game" >/dev/null
game_bytes=$(find "$work/game" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "== game: $(find "$work/game" -type f | wc -l) files in $(find "$work/game" -type d | wc -l) folders," \
  "$game_bytes bytes, in $work (same disk for both writers)"
data=$work/server
"$server_bin" publish --data "$data" --game "$slug" --version 1.0.0 --folder "$work/game" >/dev/null
start_catalogue_server "$work/server.log" --data "$data"
sync

echo "== install, next to cp -r + sync (best of $runs, taken in turns)"
best_install='' best_copy='' peak_rss=0 server_cpu=0
for ((r = 0; r < runs; ++r)); do
  rm -rf "$work/library"
  sync
  before=$(cpu_seconds "$server_pid")
  run_job "$api" "$work/library" "$slug" install
  server_cpu=$(calc "$server_cpu + $(cpu_seconds "$server_pid") - $before")
  keep_best best_install "$job_s"
  if ((job_rss_kib > peak_rss)); then peak_rss=$job_rss_kib; fi
  if ((r == 0)) && ! diff -rq "$work/game" "$work/library/games/$slug" >/dev/null; then
    echo "the install differs from the game" >&2
    exit 1
  fi
  copy_and_sync "$work/game" "$work/copy"
  keep_best best_copy "$copy_s"
done
rm -rf "$work/copy" "$work/library"

print_install_next_to_copy "$game_bytes" "$best_install" "$best_copy" 1.0 "$peak_rss"
printf 'server CPU time per install: %.2f s\n' "$(calc "$server_cpu / $runs")"
print_load
