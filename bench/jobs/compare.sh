#!/usr/bin/env bash
# Whole jobs as the launcher runs them (torvane-job), against the catalogue
# server on loopback, each figure next to its reference in the same run:
#   - install of a game of 64 files of random data (1 GiB): bytes per second
#     and the job's peak memory, next to `cp -r` + `sync` of the same files
#     (aims: at least 0.6 of the copy's speed, peak memory under 150 MB);
#   - update in which three files each get one contiguous changed region of
#     3/4 of their size (12 MiB of 16): chunk bytes downloaded over changed
#     bytes (aim: at most 1.2);
#   - verification (a repair of the intact install: a full check plus the
#     channel and manifest requests) next to `b3sum --num-threads N` over the
#     same files (aim: no slower);
#   - casync as a peer doing the same job: a store made of the same folder and
#     extracted, then `sync` (aim: our install faster than its extract).
# Every timing is the best of RUNS wall times of the whole process; files are
# read from the page cache by both sides, and each write ends on the disk
# (the install flushes its files; cp and casync are followed by `sync`).
# The server runs in a process of its own: its memory is not in the peak.
#
# Usage: bench/jobs/compare.sh [build folder, default build/release]
#   TORVANE_JOBS_BENCH_DIR   folder for the work folder, on the disk to measure
#                            (default ${TMPDIR:-/tmp}); needs about 7 times the
#                            game's size free
#   TORVANE_JOBS_BENCH_FILE_MIB  size of each of the 64 files (default 16);
#                            the changed region is 3/4 of it
#   TORVANE_JOBS_BENCH_RUNS  runs per timing (default 3)
# b3sum and casync are optional: a missing one skips its comparison.
set -euo pipefail
build=${1:-build/release}
source "$(dirname "$0")/common.sh"
bench_programs
file_mib=${TORVANE_JOBS_BENCH_FILE_MIB:-16}
runs=${TORVANE_JOBS_BENCH_RUNS:-3}
files=64
mib=1048576
changed_files=3
region_mib=$((file_mib * 3 / 4))
((region_mib > 0)) || { echo "TORVANE_JOBS_BENCH_FILE_MIB must be at least 2" >&2; exit 1; }
slug=bench-game
threads=$(nproc)

work=$(mktemp -d "${TORVANE_JOBS_BENCH_DIR:-${TMPDIR:-/tmp}}/torvane-jobs-compare-XXXXXX")
trap bench_cleanup EXIT

# --- the game: 64 files of random data, and its update -------------------
print_load
echo "== game: $files files of $file_mib MiB in $work (same disk for every writer)"
# Seeded, so that every run chunks the same bytes and the update's figure
# can be compared between runs.
python3 - "$work" "$files" "$((file_mib * mib))" "$changed_files" "$mib" "$((region_mib * mib))" <<'PY'
import os, random, sys
work, files, size, changed, offset, region = sys.argv[1], *map(int, sys.argv[2:])
for version in ("v1", "v2"):
    os.makedirs(os.path.join(work, version, "data"))
for f in range(files):
    data = bytearray(random.Random(f).randbytes(size))
    with open(os.path.join(work, "v1", "data", f"file{f}.bin"), "wb") as out:
        out.write(data)
    # The update: one contiguous region of new bytes in each changed file.
    if f % 7 == 0 and f // 7 < changed:
        data[offset:offset + region] = random.Random(1000 + f).randbytes(region)
    with open(os.path.join(work, "v2", "data", f"file{f}.bin"), "wb") as out:
        out.write(data)
PY
game_bytes=$(du -sb "$work/v1" | cut -f1)
changed_bytes=$((changed_files * region_mib * mib))
sync

# --- the server -----------------------------------------------------------
data=$work/server
start=$(now)
"$server_bin" publish --data "$data" --game "$slug" --version 1.0.0 --folder "$work/v1" >/dev/null
publish_s=$(calc "$(now) - $start")
start_catalogue_server "$work/server.log" --data "$data" --log

# Runs a command (output dropped); sets peak_kib to its peak memory, 0 when
# GNU time is missing.
peak_of() {
  peak_kib=0
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -f '%M' -o "$work/time.out" "$@" >/dev/null
    peak_kib=$(tail -n 1 "$work/time.out")
  else
    "$@" >/dev/null
  fi
}

# One job of the game in the work folder's library.
job() { run_job "$api" "$work/library" "$slug" "$1"; }

# Chunk and manifest bytes in a server log from line FIRST on, from the sizes
# of the files the server answered with.
served_bytes() {  # log file, first line
  python3 -c '
import os, sys
data = sys.argv[1]
chunks = manifests = count = 0
for line in sys.stdin:
    parts = line.split()
    if len(parts) != 3 or parts[0] != "GET" or parts[2] != "200": continue
    target = parts[1].split("?")[0]
    if target.startswith("/cdn/chunks/"):
        chunks += os.path.getsize(os.path.join(data, "chunks", os.path.basename(target))); count += 1
    elif target.startswith("/cdn/manifests/"):
        manifests += os.path.getsize(os.path.join(data, target[len("/cdn/"):]))
print(chunks, count, manifests)
' "$data" < <(tail -n "+$2" "$1")
}

# --- install, next to cp + sync ---------------------------------------------
echo "== install, next to cp -r + sync (best of $runs)"
best_install=
peak_rss=
for ((r = 0; r < runs; ++r)); do
  rm -rf "$work/library"; sync
  job install
  keep_best best_install "$job_s"
  if [[ -z $peak_rss ]] || ((job_rss_kib > peak_rss)); then peak_rss=$job_rss_kib; fi
done
game_dir=$(dirname "$(find "$work/library" -name file0.bin -path '*/data/*' -print -quit)")
game_dir=$(dirname "$game_dir")
best_copy=
for ((r = 0; r < runs; ++r)); do
  copy_and_sync "$work/v1" "$work/copy"
  keep_best best_copy "$copy_s"
done
rm -rf "$work/copy"
print_install_next_to_copy "$game_bytes" "$best_install" "$best_copy" 0.6 "$peak_rss"

# --- verification, next to b3sum ---------------------------------------------
echo "== verification (repair of the intact install), next to b3sum --num-threads $threads (best of $runs)"
best_verify=
for ((r = 0; r < runs; ++r)); do
  job repair
  keep_best best_verify "$job_s"
done
verify_speed=$(calc "$game_bytes / $best_verify")
printf 'verification: %7.0f MB/s (%.2f s; notice: %s)\n' "$(calc "$verify_speed / 1e6")" "$best_verify" \
  "$(head -n 1 "$work/job.out")"
if command -v b3sum >/dev/null; then
  best_b3=
  for ((r = 0; r < runs; ++r)); do
    start=$(now); b3sum --num-threads "$threads" "$game_dir"/data/* >/dev/null; took=$(calc "$(now) - $start")
    keep_best best_b3 "$took"
  done
  b3_speed=$(calc "$game_bytes / $best_b3")
  printf 'b3sum:        %7.0f MB/s (%.2f s)\nratio:        %7.2f (aim: at least 1)\n' \
    "$(calc "$b3_speed / 1e6")" "$best_b3" "$(calc "$verify_speed / $b3_speed")"
else
  echo "b3sum is not installed: its comparison is skipped"
fi

# --- update: bytes downloaded over bytes changed -----------------------------
echo "== update: $changed_files files each with one changed region of $region_mib MiB"
start=$(now)
"$server_bin" publish --data "$data" --game "$slug" --version 1.0.1 --folder "$work/v2" >/dev/null
publish2_s=$(calc "$(now) - $start")
# The running server serves the new build as soon as it is published.
first_line=$(($(wc -l <"$work/server.log") + 1))
job update
read -r chunk_bytes chunk_count manifest_bytes < <(served_bytes "$work/server.log" "$first_line")
if ! cmp -s "$game_dir/data/file0.bin" "$work/v2/data/file0.bin"; then
  echo "the update did not bring the new files" >&2; exit 1
fi
printf 'changed:    %d bytes\ndownloaded: %d bytes of chunks (%d chunks, compressed as served; the manifest, %d bytes, not counted)\n' \
  "$changed_bytes" "$chunk_bytes" "$chunk_count" "$manifest_bytes"
printf 'ratio:      %.3f (aim: at most 1.2); with the manifest %.3f\n' \
  "$(calc "$chunk_bytes / $changed_bytes")" "$(calc "($chunk_bytes + $manifest_bytes) / $changed_bytes")"
printf 'update job: %.2f s, peak memory %.0f MB\n' "$job_s" "$(calc "$job_rss_kib * 1024 / 1e6")"

# --- casync as a peer ---------------------------------------------------------
echo "== casync: store made of the same folder, then extracted + sync (best of $runs), next to our publish and install"
if command -v casync >/dev/null; then
  start=$(now)
  casync make --store="$work/casync.castr" "$work/casync.caidx" "$work/v1" >/dev/null
  make_s=$(calc "$(now) - $start")
  best_extract=
  extract_rss=0
  for ((r = 0; r < runs; ++r)); do
    rm -rf "$work/extract"; sync
    start=$(now)
    peak_of casync extract --store="$work/casync.castr" "$work/casync.caidx" "$work/extract"
    sync; took=$(calc "$(now) - $start")
    keep_best best_extract "$took"
    if ((peak_kib > extract_rss)); then extract_rss=$peak_kib; fi
  done
  rm -rf "$work/extract"
  extract_speed=$(calc "$game_bytes / $best_extract")
  printf 'casync make:    %6.2f s   (our publish, zstd level 12: %.2f s; of the update: %.2f s)\n' \
    "$make_s" "$publish_s" "$publish2_s"
  printf 'casync extract: %7.0f MB/s (%.2f s), peak memory %.0f MB\n' "$(calc "$extract_speed / 1e6")" \
    "$best_extract" "$(calc "$extract_rss * 1024 / 1e6")"
  printf 'install / casync extract: %.2f (aim: above 1)\n' "$(calc "$install_speed / $extract_speed")"
else
  echo "casync is not installed: its comparison is skipped"
fi
