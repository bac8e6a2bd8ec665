#!/usr/bin/env bash
# The whole install of a game made like a real game's data folder, next to
# `cp -r` + `sync` of the same folder on the same disk, in the same run:
# about 5,000 files in nested folders (publish_bench make-mixed: most under
# 64 KiB with the median near 9 KiB, a few hundred of 64 KiB to 4 MiB, a few
# tens of 4 to 12 MiB; half random bytes, half text; seeded), so most files
# are one chunk each. torvane-job downloads, stores, rebuilds, verifies and
# applies it from the catalogue server on loopback, a process of its own
# (its memory and CPU time are not the job's; its CPU time is printed beside).
# Every run of ours is a first install into a library removed just before;
# both sides read from the page cache and end on the disk.
# Aims: at least 1.0 of the copy's speed, peak memory under 150 MB.
#
# Usage: bench/jobs/small_files.sh [build folder, default build/release]
#   TORVANE_JOBS_BENCH_DIR, TORVANE_JOBS_BENCH_RUNS: as for compare.sh
set -euo pipefail
build=${1:-build/release}
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
make_bin=$build/bench/publish/publish_bench
jobs_bench_start jobs-small-files "$make_bin"

"$make_bin" make-mixed "$work/game" >/dev/null
game_bytes=$(find "$work/game" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "== game: $(find "$work/game" -type f | wc -l) files in $(find "$work/game" -type d | wc -l) folders," \
  "$game_bytes bytes, in $work (same disk for both writers)"
sync

publish_folder "$work/game" 1.0.0
start_server "$work/server.log"
server_cpu() { awk '{print ($14 + $15) / '"$(getconf CLK_TCK)"'}' "/proc/$server_pid/stat"; }
server_before=$(server_cpu)

install_next_to_copy "$work/game" "$game_bytes" 1.0 150
printf 'server CPU time per install: %.2f s\n' "$(calc "($(server_cpu) - $server_before) / $runs")"
