#!/usr/bin/env bash
# The install of a real game's mix of files (publish_bench make-mixed: about
# 5,000 files, most under 64 KiB, a few hundred up to 4 MiB, a few tens
# larger; half text, half random bytes, seeded) from one data folder served
# two ways, side by side in one run, next to `cp -r` + `sync` of the files:
#   - through nginx: nginx serves the folder the server writes for a static
#     CDN (write-cdn), and the catalogue server hands out its address
#     (serve --cdn), so the manifest and the chunks come from nginx;
#   - through the server: the catalogue server's own CDN routes.
# Only who serves the content differs, so the nginx figure is the client's
# own speed, and the ratio of the two is what the server costs. Beside each:
# the CPU seconds that serving took (nginx with its workers and the server
# that handed out its address; the server) and the client's peak memory.
# Each figure is the best of RUNS wall times of the whole torvane-job
# process, the three kinds taken in turns so that a change of the machine's
# load falls on all of them; every write ends on the disk (the install
# flushes its files, the copy is followed by `sync`). The servers run in
# processes of their own.
#
# Usage: bench/jobs/cdn.sh [build folder, default build/release]
#   TORVANE_JOBS_BENCH_DIR   folder for the work folder, on the disk to measure
#                            (default ${TMPDIR:-/tmp}); needs about 4 times the
#                            game's size (about 650 MB) free
#   TORVANE_JOBS_BENCH_RUNS  runs per figure (default 3)
set -euo pipefail
build=${1:-build/release}
here=$(dirname "$0")
source "$here/common.sh"
make_bin=$build/bench/publish/publish_bench
bench_programs "$make_bin"
static_server_program >/dev/null || { echo "nginx is not installed: scripts/setup installs it" >&2; exit 1; }
runs=${TORVANE_JOBS_BENCH_RUNS:-3}
slug=bench-mixed

work=$(mktemp -d "${TORVANE_JOBS_BENCH_DIR:-${TMPDIR:-/tmp}}/torvane-jobs-cdn-XXXXXX")
stop_all() {
  static_server_stop
  bench_cleanup
}
trap stop_all EXIT

print_load
"$make_bin" make-mixed "$work/game" >/dev/null
files=$(find "$work/game" -type f | wc -l)
game_bytes=$(find "$work/game" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "== game: $files files, $game_bytes bytes in $work"

data=$work/data
"$server_bin" publish --data "$data" --game "$slug" --version 1.0 --folder "$work/game" >/dev/null
"$server_bin" write-cdn --data "$data" >/dev/null
static_server_start "$data/cdn" "$work/nginx"
start_catalogue_server "$work/nginx-api.log" --data "$data" --cdn "$static_url"
nginx_api=$api
nginx_side=("$static_pid" "$server_pid")
start_catalogue_server "$work/server.log" --data "$data"
server_api=$api
server_side=("$server_pid")
sync

# One install through the server at API; keeps the best time in best_NAME,
# adds the CPU seconds of the serving processes PID... to cpu_NAME and keeps
# the client's largest peak memory in rss_NAME.
install_through() {  # name api pid...
  local name=$1 api=$2 before after cpu_var=cpu_$1 rss_var=rss_$1
  shift 2
  rm -rf "$work/library"
  sync
  before=$(cpu_seconds "$@")
  run_job "$api" "$work/library" "$slug" install
  after=$(cpu_seconds "$@")
  keep_best "best_$name" "$job_s"
  printf -v "$cpu_var" '%s' "$(calc "${!cpu_var:-0} + $after - $before")"
  if ((job_rss_kib > ${!rss_var:-0})); then printf -v "$rss_var" '%s' "$job_rss_kib"; fi
  if ((r == 0)) && ! diff -rq "$work/game" "$work/library/games/$slug" >/dev/null; then
    echo "the install through $name differs from the game" >&2
    exit 1
  fi
}

echo "== install through nginx, through the catalogue server, and cp -r + sync (best of $runs, in turns)"
best_nginx='' best_server='' best_copy=''
cpu_nginx=0 cpu_server=0 rss_nginx=0 rss_server=0
for ((r = 0; r < runs; ++r)); do
  install_through nginx "$nginx_api" "${nginx_side[@]}"
  install_through server "$server_api" "${server_side[@]}"
  copy_and_sync "$work/game" "$work/copy"
  keep_best best_copy "$copy_s"
done
rm -rf "$work/copy" "$work/library"
if grep -q ' /cdn/' "$work/nginx-api.log"; then echo "the install through nginx asked the server for content" >&2; exit 1; fi

speed() { calc "$game_bytes / $1 / 1e6"; }
row() {  # label best cpu rss
  printf '%-20s %6.0f MB/s (%.2f s; serving %.2f CPU s an install; client peak %.0f MB)\n' "$1" "$(speed "$2")" "$2" \
    "$(calc "$3 / $runs")" "$(calc "$4 * 1024 / 1e6")"
}
row "through nginx:" "$best_nginx" "$cpu_nginx" "$rss_nginx"
row "through the server:" "$best_server" "$cpu_server" "$rss_server"
printf '%-20s %6.0f MB/s (%.2f s)\n' "cp -r + sync:" "$(speed "$best_copy")" "$best_copy"
printf 'through nginx / through the server: %.2f (the server'"'"'s share of the install time: %.0f%%)\n' \
  "$(calc "$best_server / $best_nginx")" "$(calc "100 * (1 - $best_nginx / $best_server)")"
printf 'through nginx / cp + sync:          %.2f (aim: at least 1.0)\n' "$(calc "$best_copy / $best_nginx")"
printf 'through the server / cp + sync:     %.2f\n' "$(calc "$best_copy / $best_server")"
print_load
